import com.ykcard.Reader;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicInteger;

import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

/**
 * Drives com.ykcard.Reader in a real JVM against virtual readers
 * (tests/java/run_bridge_test.sh starts them and runs this program).
 *
 * <pre>
 *   BridgeTest full MAIN THREAD1 THREAD2 ...
 *   BridgeTest nofield MAIN        (with a Reader class that lacks strAtr)
 * </pre>
 *
 * MAIN is a reader with the sample cards, serial number SN-JAVA-00000001,
 * version "YKVR-J " + GB2312 of 测试, remark "Java " + GB2312 of 读卡器, the
 * PIN entries 1234, 5678 and 2468 queued and one swipe (track 1
 * B6222020200112233^TEST/JAVA^4912, track 2 6222020200112233=4912, no
 * track 3). THREADn has version YKVR-Tn and serial number SN-THREAD-00000n.
 * Every failed check is printed; the exit status is 1 when any failed.
 */
public final class BridgeTest {
    private static final List<String> failures = Collections.synchronizedList(new ArrayList<String>());
    private static final AtomicInteger checks = new AtomicInteger();

    private static final String MAIN_VERSION = "YKVR-J \u6d4b\u8bd5";
    private static final String MAIN_SERIAL = "SN-JAVA-00000001";
    private static final String MAIN_REMARK = "Java \u8bfb\u5361\u5668";
    private static final String USER_CARD_ATR = "3B680000594B56522D435055";
    private static final String MIFARE_UID = "12345678";
    private static final String WORK_KEY = "0123456789ABCDEFFEDCBA9876543210";

    private BridgeTest() {}

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: BridgeTest full MAIN THREAD... | nofield MAIN");
            System.exit(2);
        }
        if (args[0].equals("full")) {
            long h = open(args[1]);
            if (h >= 0) {
                device(h);
                processorCard(h);
                mifare(h);
                pinPad(h);
                displayAndStripe(h);
                Reader r = new Reader();
                check("close", 0, r.ykDevClose(h));
                check("close again", -4, r.ykDevClose(h));
            }
            messages();
            threads(Arrays.copyOfRange(args, 2, args.length));
        } else if (args[0].equals("nofield")) {
            missingField(args[1]);
        } else {
            System.err.println("unknown mode " + args[0]);
            System.exit(2);
        }
        System.out.println("BridgeTest " + args[0] + ": " + checks.get() + " checks, " + failures.size() + " failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }

    // --- checks -------------------------------------------------------------------

    private static void check(String what, Object expected, Object actual) {
        checks.incrementAndGet();
        if (!Objects.equals(expected, actual)) {
            String line = "FAILED " + what + ": expected <" + expected + ">, got <" + actual + ">";
            failures.add(line);
            System.out.println(line);
        }
    }

    private static long open(String port) {
        Reader r = new Reader();
        long h = r.ykDevOpen(port, "115200");
        check("ykDevOpen " + port + " gives a handle", true, h >= 0);
        return h;
    }

    // --- device -------------------------------------------------------------------

    private static void device(long h) {
        Reader r = new Reader();
        check("version", 0, r.ykDevGetHardwareVer(h));
        check("version text (GB2312 decoded)", MAIN_VERSION, r.strHardwardVer);
        check("serial", 0, r.ykDevGetSerialNumber(h));
        check("serial text", MAIN_SERIAL, r.strSerialNumber);
        check("remark", 0, r.ykDevGetRemark(h));
        check("remark text (GB2312 decoded)", MAIN_REMARK, r.strRemark);

        // A handle that is not open: the code, and the field as it was.
        r.strHardwardVer = "unchanged";
        check("version on a closed handle", -11, r.ykDevGetHardwareVer(987654321L));
        check("version field after a failure", "unchanged", r.strHardwardVer);

        check("write configuration", 0, r.ykDevWriteConfig(h, 16, "0102a0FF"));
        check("read configuration", 0, r.ykDevReadConfig(h, 16, 4));
        check("configuration as upper-case hex", "0102A0FF", r.strConfigData);
        check("read beyond the configuration memory", -21, r.ykDevReadConfig(h, 0, Integer.MAX_VALUE));
        check("configuration field after a failure", "0102A0FF", r.strConfigData);

        r.iCardStatus = -1;
        check("card status", 0, r.ykGetCardStatus(h, 0));
        check("card status is a byte", true, r.iCardStatus >= 0 && r.iCardStatus <= 255);
        check("beep", 0, r.ykDevBeep(h, 1, 1, 1));

        // Refused before anything is called.
        Object[][] refused = {
            {"beep 256", r.ykDevBeep(h, 256, 0, 0)},
            {"led -1 (unsigned: 0xFFFFFFFF)", r.ykDevLed(h, 0, 0, 0, -1)},
            {"write configuration, odd hex ABC", r.ykDevWriteConfig(h, 0, "ABC")},
            {"open with a null port", (int) r.ykDevOpen(null, null)},
        };
        for (Object[] c : refused) check((String) c[0], -8, c[1]);
    }

    // --- processor card (seat 0: the virtual reader's user card) --------------------

    private static void processorCard(long h) {
        Reader r = new Reader();
        r.iCardType = -1;
        r.strAtr = "unchanged";
        check("reset slot 256", -8, r.ykSmartCardResetHex(h, 256, 0));
        check("reset option 256", -8, r.ykSmartCardResetHex(h, 0, 256));
        check("fields after refused resets", "-1 unchanged", r.iCardType + " " + r.strAtr);

        check("reset slot 0", 0, r.ykSmartCardResetHex(h, 0, 0));
        check("card type", 0, r.iCardType);
        check("reset serial number", "1100", r.strCardUid);
        check("answer to reset", USER_CARD_ATR, r.strAtr);

        // SELECT by name answers 61 0E; the bridge's exchange fetches the FCI.
        check("SELECT", 0, r.ykSmartCardCommandHEX(h, 0, "00A4040006F0594B565201"));
        check("SELECT answer", "6F0C830210018406F0594B5652019000", r.strApduResult);
        check("READ BINARY", 0, r.ykSmartCardCommandHEX(h, 0, "00B0950004"));
        check("READ BINARY answer", "000102039000", r.strApduResult);
        check("APDU on slot 256", -8, r.ykSmartCardCommandHEX(h, 256, "00B0950004"));
        check("power down", 0, r.ykSmartCardPowerDown(h, 0));
        r.strApduResult = "unchanged";
        check("APDU to a card without power", -27, r.ykSmartCardCommandHEX(h, 0, "00B0950004"));
        check("APDU field after a failure", "unchanged", r.strApduResult);
    }

    // --- Mifare Classic 1K, UID 12345678 ----------------------------------------------

    private static void mifare(long h) {
        Reader r = new Reader();
        r.iCardType = -1;
        r.iCardSak = -1;
        check("open card mode 256", -8, r.ykOpenCard(h, 256));
        check("open card", 0, r.ykOpenCard(h, 0x52));
        check("open card fields", MIFARE_UID + " 0 0", r.strCardUid + " " + r.iCardType + " " + r.iCardSak);

        check("auth, odd key text", -8, r.ykMifareAuth(h, 0, 0, "FFFFFFFFFFF"));
        check("auth sector 0", 0, r.ykMifareAuth(h, 0, 0, "FFFFFFFFFFFF"));
        check("read block 0", 0, r.ykMifareRead(h, 0));
        check("manufacturer block", "1234567808080400594B565200000000", r.strBlockData);

        check("auth sector 1", 0, r.ykMifareAuth(h, 0, 1, "ffffffffffff"));
        String data = "00112233445566778899AABBCCDDEEFF";
        check("write block 4", 0, r.ykMifareWrite(h, 4, data.toLowerCase()));
        check("read block 4", 0, r.ykMifareRead(h, 4));
        check("block 4 as written", data, r.strBlockData);
        Object[][] badWrites = {
            {"write 2 bytes", r.ykMifareWrite(h, 4, "0011")},
            {"write 17 bytes", r.ykMifareWrite(h, 4, data + "00")},
            {"write odd text", r.ykMifareWrite(h, 4, data.substring(1))},
        };
        for (Object[] c : badWrites) check((String) c[0], -8, c[1]);
        check("block 4 after refused writes", 0, r.ykMifareRead(h, 4));
        check("block 4 kept", data, r.strBlockData);

        // Value block 5 across the whole unsigned 32-bit range.
        check("init value 0xFFFFFFF0", 0, r.ykMifareInitVal(h, 5, 0xFFFFFFF0L));
        check("read value", 0, r.ykMifareReadVal(h, 5));
        check("value read back", 0xFFFFFFF0L, r.lMifareVal);
        check("decrement 0x10", 0, r.ykMifareDecrement(h, 5, 0x10L));
        check("increment 1", 0, r.ykMifareIncrement(h, 5, 1L));
        check("read value again", 0, r.ykMifareReadVal(h, 5));
        check("value after decrement and increment", 0xFFFFFFE1L, r.lMifareVal);
        Object[][] badValues = {
            {"init 0x100000000", r.ykMifareInitVal(h, 5, 0x100000000L)},
            {"init -1", r.ykMifareInitVal(h, 5, -1L)},
            {"increment -1", r.ykMifareIncrement(h, 5, -1L)},
            {"decrement 0x100000000", r.ykMifareDecrement(h, 5, 0x100000000L)},
        };
        for (Object[] c : badValues) check((String) c[0], -8, c[1]);
        check("value untouched by refused calls", 0, r.ykMifareReadVal(h, 5));
        check("value still", 0xFFFFFFE1L, r.lMifareVal);
        check("read value of a data block", -20, r.ykMifareReadVal(h, 4));
        check("value field after a failure", 0xFFFFFFE1L, r.lMifareVal);

        check("first block of sector 33", 144, r.ykMifareBlockAbs(h, 33));
        check("first block of sector 40", -19, r.ykMifareBlockAbs(h, 40));

        // The activation in steps.
        check("halt", 0, r.ykHalt(h));
        check("request (wake-up)", 0, r.ykRequest(h, 0x52));
        check("request answer", 4, r.iCardType);
        r.strCardUid = null;
        check("anticollision", 0, r.ykAnticoll(h));
        check("anticollision UID", MIFARE_UID, r.strCardUid);
        check("select, odd text", -8, r.ykSelect(h, "1234567"));
        check("select", 0, r.ykSelect(h, MIFARE_UID));
        check("select answer", 8, r.iCardSak);
    }

    // --- PIN pad ---------------------------------------------------------------------

    private static void pinPad(long h) throws Exception {
        Reader r = new Reader();
        check("PIN in the clear", 0, r.ykPassGetInputExt(h, 10, 0, 0));
        check("PIN typed", "1234", r.strPassword);

        check("master key", 0, r.ykKeyPadDownLoadMasterKey(h, 0, "00112233445566778899AABBCCDDEEFF"));
        check("work key", 0, r.ykKeyPadDownLoadWorkkey(h, 1, WORK_KEY));
        check("activate keys", 0, r.ykKeyPadActiveKey(h, 0, 1));
        check("enciphered PIN", 0, r.ykPassGetInputExt(h, 10, 0, 0, "PIN:"));
        check("PIN block of 5678", "245678FFFFFFFFFF", decipher(r.strPassword));

        check("PIN entry started", 0, r.ykPassIn(h, 6, 2, "PIN:"));
        check("PIN entry collected", 0, r.ykPassGet(h));
        check("PIN block of 2468", "242468FFFFFFFFFF", decipher(r.strPassword));
        r.strPassword = "unchanged";
        check("no PIN entry running", -51, r.ykPassGet(h));
        check("PIN field after a failure", "unchanged", r.strPassword);
    }

    // The PIN block in a hex text, deciphered with the two-key triple-DES work key.
    private static String decipher(String hex) throws Exception {
        if (hex == null || hex.length() != 16) return "not a PIN block: " + hex;
        byte[] k = bytes(WORK_KEY);
        byte[] key = new byte[24];
        System.arraycopy(k, 0, key, 0, 16);
        System.arraycopy(k, 0, key, 16, 8);
        Cipher c = Cipher.getInstance("DESede/ECB/NoPadding");
        c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "DESede"));
        StringBuilder out = new StringBuilder();
        for (byte b : c.doFinal(bytes(hex))) out.append(String.format("%02X", b & 0xFF));
        return out.toString();
    }

    private static byte[] bytes(String hex) {
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    // --- display, voice, magnetic stripe ------------------------------------------------

    private static void displayAndStripe(long h) {
        Reader r = new Reader();
        // Java text reaches the LCD as UTF-8: GB2312 characters are drawn, others refused.
        check("LCD text with Chinese", 0, r.ykLcdDispInfo(h, 0, 0, "Java \u4e2d\u6587"));
        check("LCD character outside GB2312", -46, r.ykLcdDispInfo(h, 0, 0, "\u4e02"));
        check("LCD clear", 0, r.ykLcdClear(h, 0));
        check("voice", 0, r.ykVoiceControl(h, 3));

        check("swipe seconds 256", -8, r.ykReadMagCard(h, 256));
        check("swipe", 0, r.ykReadMagCard(h, 5));
        check("tracks", "<TRACK1>B6222020200112233^TEST/JAVA^4912</TRACK1>"
                + "<TRACK2>6222020200112233=4912</TRACK2><TRACK3></TRACK3>", r.strMagCard);
    }

    // --- messages ---------------------------------------------------------------------

    private static void messages() {
        Reader r = new Reader();
        Object[][] cases = {
            {-11, 1, "Invalid handle."},
            {-11, 0, "\u65e0\u6548\u7684\u53e5\u67c4        "},
            {-8, 0, "\u53c2\u6570\u9519\u8bef          "},
            {-62, 1, "The Property ID was not found."},
            {-62, 0, "\u672a\u627e\u5230\u8be5\u5c5e\u6027ID"},
        };
        for (Object[] c : cases) {
            check("message of " + c[0] + " in language " + c[1], c[2],
                  r.getErrDescription((Integer) c[0], (Integer) c[1]));
        }
    }

    // --- threads, each on its own reader ------------------------------------------------

    private static void threads(String[] ports) throws InterruptedException {
        List<Thread> threads = new ArrayList<Thread>();
        for (int i = 0; i < ports.length; i++) {
            final String port = ports[i];
            final int n = i + 1;
            threads.add(new Thread(new Runnable() {
                public void run() {
                    Reader r = new Reader();
                    long h = r.ykDevOpen(port, "115200");
                    check("thread " + n + " open", true, h >= 0);
                    if (h < 0) return;
                    for (int round = 0; round < 25; round++) {
                        r.strHardwardVer = null;
                        r.strSerialNumber = null;
                        String got = r.ykDevGetHardwareVer(h) + " " + r.strHardwardVer + " "
                                + r.ykDevGetSerialNumber(h) + " " + r.strSerialNumber;
                        check("thread " + n + " round " + round, "0 YKVR-T" + n + " 0 SN-THREAD-00000" + n, got);
                    }
                    check("thread " + n + " close", 0, r.ykDevClose(h));
                }
            }));
        }
        for (Thread t : threads) t.start();
        for (Thread t : threads) t.join();
        check("threads run", true, ports.length >= 2);
    }

    // --- a Reader class without the field strAtr ----------------------------------------

    private static void missingField(String port) {
        boolean lacksField = false;
        try {
            Reader.class.getField("strAtr");
        } catch (NoSuchFieldException e) {
            lacksField = true;
        }
        check("this Reader class lacks strAtr", true, lacksField);

        Reader r = new Reader();
        long h = r.ykDevOpen(port, "115200");
        check("open", true, h >= 0);
        r.iCardType = -1;
        r.strCardUid = "unchanged";
        check("reset: the answer to reset has no field", -62, r.ykSmartCardResetHex(h, 0, 0));
        check("no field written", "-1 unchanged", r.iCardType + " " + r.strCardUid);
        check("the other fields still work", 0, r.ykDevGetSerialNumber(h));
        check("serial text", MAIN_SERIAL, r.strSerialNumber);
        check("close", 0, r.ykDevClose(h));
    }
}
