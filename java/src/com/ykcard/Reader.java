package com.ykcard;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * Java face of libykReader: one native method per function of the library's
 * flat C interface, implemented by the library itself.
 *
 * <p>Methods return the library's status code: 0 (or a positive count) on
 * success, a negative code on failure ({@link #getErrDescription} gives its
 * message). Results are left in the public fields of this object, which a
 * method writes only when it succeeds; -62 means this class lacks a field the
 * method wanted to write (nothing is written then). Out-of-range arguments
 * (a byte-sized int outside 0..255, a 32-bit value outside 0..0xFFFFFFFF)
 * and hexadecimal texts of odd length give -8 before the reader is asked.
 *
 * <p>Handles come from {@link #ykDevOpen}. One Reader object per thread: the
 * fields belong to the object, so threads sharing one would see each other's
 * results.
 *
 * <p>The library is loaded when the class is first used: from the path in
 * the system property {@code ykreader.library} when it is set, else the
 * first libykReader.so.1 found in java.library.path, /usr/local/lib,
 * /usr/lib/x86_64-linux-gnu or /usr/lib, else by
 * {@code System.loadLibrary("ykReader")}.
 */
public class Reader {
    /** Library file name (soname). */
    public static final String LIBRARY_FILE = "libykReader.so.1";

    // Results. Texts from the reader are decoded from GB2312; byte results
    // are upper-case hexadecimal text.
    /** Version text of the reader (ykDevGetHardwareVer). */
    public String strHardwardVer;
    /** Serial number (ykDevGetSerialNumber). */
    public String strSerialNumber;
    /** Remark text (ykDevGetRemark). */
    public String strRemark;
    /** Configuration memory read, hexadecimal (ykDevReadConfig). */
    public String strConfigData;
    /** Card status byte of a slot (ykGetCardStatus). */
    public int iCardStatus;
    /** Card type byte (ykSmartCardResetHex), 0 (ykOpenCard), request answer (ykRequest). */
    public int iCardType;
    /** 0 (ykOpenCard) or the select answer (ykSelect). */
    public int iCardSak;
    /** Card serial number, hexadecimal (ykSmartCardResetHex, ykOpenCard, ykAnticoll). */
    public String strCardUid;
    /** Answer to reset or ATS, hexadecimal (ykSmartCardResetHex, ykRats). */
    public String strAtr;
    /** APDU response with SW1 SW2, hexadecimal (ykSmartCardCommandHEX). */
    public String strApduResult;
    /** A Mifare block, hexadecimal (ykMifareRead). */
    public String strBlockData;
    /** A Mifare value, 0..0xFFFFFFFF (ykMifareReadVal). */
    public long lMifareVal;
    /** PIN or enciphered PIN block as hexadecimal text (ykPassGetInputExt, ykPassGet). */
    public String strPassword;
    /** Tracks of a swiped card: {@code <TRACK1>..</TRACK1><TRACK2>..</TRACK2><TRACK3>..</TRACK3>}. */
    public String strMagCard;

    static {
        loadLibrary();
    }

    private static void loadLibrary() {
        String explicit = System.getProperty("ykreader.library");
        if (explicit != null && !explicit.isEmpty()) {
            System.load(new File(explicit).getAbsolutePath());
            return;
        }
        List<String> dirs = new ArrayList<String>();
        String path = System.getProperty("java.library.path");
        if (path != null) {
            for (String dir : path.split(File.pathSeparator)) {
                if (!dir.isEmpty()) dirs.add(dir);
            }
        }
        dirs.add("/usr/local/lib");
        dirs.add("/usr/lib/x86_64-linux-gnu");
        dirs.add("/usr/lib");
        for (String dir : dirs) {
            File candidate = new File(dir, LIBRARY_FILE);
            if (candidate.isFile()) {
                System.load(candidate.getAbsolutePath());
                return;
            }
        }
        System.loadLibrary("ykReader");
    }

    // --- Device ---------------------------------------------------------------

    /** Opens a reader ("USB", "USBn", "COMn" or a device path; parameters: baud rate or ""): its handle, or a negative code. */
    public native long ykDevOpen(String port, String parameters);
    public native int ykDevClose(long handle);
    /** Sets {@link #strHardwardVer}. */
    public native int ykDevGetHardwareVer(long handle);
    /** Sets {@link #strSerialNumber}. */
    public native int ykDevGetSerialNumber(long handle);
    /** Sets {@link #strRemark}. */
    public native int ykDevGetRemark(long handle);
    /** Each argument 0..255. */
    public native int ykDevBeep(long handle, int p1, int p2, int p3);
    /** Each argument 0..255. */
    public native int ykDevLed(long handle, int led1, int led2, int led3, int led4);
    /** Sets {@link #strConfigData}. */
    public native int ykDevReadConfig(long handle, int offset, int length);
    public native int ykDevWriteConfig(long handle, int offset, String dataHex);
    public native int ykDevSetBaud(long handle, int rate);
    /** Returns the previous mode. */
    public native int ykDevSetTransferMode(long handle, int mode);
    public native int ykDevRFControl(long handle, int value);
    /** Sets {@link #iCardStatus}. */
    public native int ykGetCardStatus(long handle, int slot);

    // --- Processor cards (slot 0 contact card, 1 contactless, 2..5 SAM) ---------

    /** Slot and option 0..255. Sets {@link #iCardType}, and {@link #strCardUid} / {@link #strAtr} when the answer has them. */
    public native int ykSmartCardResetHex(long handle, int slot, int option);
    public native int ykSmartCardPowerDown(long handle, int slot);
    /** Slot 0..255; fetches 61xx data and repeats on 6Cxx. Sets {@link #strApduResult}. */
    public native int ykSmartCardCommandHEX(long handle, int slot, String commandHex);

    // --- Contactless cards ------------------------------------------------------

    /** Mode 0..255. Sets {@link #strCardUid}, {@link #iCardType} = 0, {@link #iCardSak} = 0. */
    public native int ykOpenCard(long handle, int mode);
    public native int ykHalt(long handle);
    /** Sets {@link #iCardType} to the request answer. */
    public native int ykRequest(long handle, int mode);
    /** Sets {@link #strCardUid}. */
    public native int ykAnticoll(long handle);
    /** Sets {@link #iCardSak}. */
    public native int ykSelect(long handle, String serialHex);
    /** Sets {@link #strAtr} to the ATS. */
    public native int ykRats(long handle);

    // --- Mifare Classic (key type 0 key A, 1 key B) --------------------------------

    /** Opens a sector (0..39) with a 12-digit hexadecimal key. */
    public native int ykMifareAuth(long handle, int keyType, int sector, String keyHex);
    /** First block of a sector; the handle is not used. */
    public native int ykMifareBlockAbs(long handle, int sector);
    /** Sets {@link #strBlockData}. */
    public native int ykMifareRead(long handle, int block);
    /** dataHex: exactly 16 bytes. */
    public native int ykMifareWrite(long handle, int block, String dataHex);
    /** value 0..0xFFFFFFFF. */
    public native int ykMifareInitVal(long handle, int block, long value);
    /** Sets {@link #lMifareVal}. */
    public native int ykMifareReadVal(long handle, int block);
    public native int ykMifareIncrement(long handle, int block, long value);
    public native int ykMifareDecrement(long handle, int block, long value);
    public native int ykMifareRestore(long handle, int block);
    public native int ykMifareTransfer(long handle, int block);

    // --- PIN pad, display, voice, magnetic stripe -----------------------------------

    /** Key as hexadecimal text of 8, 16 or 24 bytes. */
    public native int ykKeyPadDownLoadMasterKey(long handle, int index, String keyHex);
    /** Work key under master key 0, hexadecimal text of 8, 16 or 24 bytes. */
    public native int ykKeyPadDownLoadWorkkey(long handle, int index, String keyHex);
    public native int ykKeyPadActiveKey(long handle, int masterIndex, int workIndex);
    /** Enciphered PIN entry with a prompt: {@link #strPassword} gets the PIN block as hexadecimal text. */
    public native int ykPassGetInputExt(long handle, int seconds, int p2, int p3, String prompt);
    /** PIN entry in the clear: {@link #strPassword} gets the PIN. */
    public native int ykPassGetInputExt(long handle, int seconds, int p2, int p3);
    /** Starts a PIN entry; collect it with {@link #ykPassGet}. */
    public native int ykPassIn(long handle, int p2, int p3, String text);
    /** Sets {@link #strPassword}. */
    public native int ykPassGet(long handle);
    public native int ykPassCancel(long handle);
    public native int ykLcdDispInfo(long handle, int row, int column, String message);
    public native int ykLcdDispFixedInfo(long handle, int row, int column, int message);
    public native int ykLcdClear(long handle, int value);
    public native int ykLcdCtlBackLight(long handle, int value);
    public native int ykVoiceControl(long handle, int value);
    /** Waits up to seconds (0..255) for a swipe. Sets {@link #strMagCard}. */
    public native int ykReadMagCard(long handle, int seconds);

    // --- Messages --------------------------------------------------------------------

    /** Message of a code: language 0 Chinese, anything else English. */
    public native String getErrDescription(int code, int language);
}
