import com.ykcard.Reader;

/**
 * Reads a Mifare Classic card through com.ykcard.Reader.
 *
 * <pre>
 *   java -cp ykreader.jar:ykreader-examples.jar ReadCard [port]
 * </pre>
 *
 * port is "USB" (the default), "USBn", "COMn" or a serial device path such
 * as /dev/ttyUSB0 (opened at 115200 baud). It prints the reader's version
 * and serial number, then the card's serial number and block 4, read with
 * the transport key FFFFFFFFFFFF (key A of sector 1). Exit status 0 when
 * everything was read.
 */
public final class ReadCard {
    private static final int WAKE_UP_ALL = 0x52;   // request mode: every card in the field
    private static final String TRANSPORT_KEY = "FFFFFFFFFFFF";
    private static final int KEY_A = 0;
    private static final int BLOCK = 4;

    private ReadCard() {}

    public static void main(String[] args) {
        String port = args.length > 0 ? args[0] : "USB";
        boolean usb = port.toUpperCase().startsWith("USB");
        Reader reader = new Reader();

        long handle = reader.ykDevOpen(port, usb ? "" : "115200");
        if (handle < 0) {
            report(reader, "open " + port, (int) handle);
            System.exit(1);
        }
        boolean ok = read(reader, handle);
        reader.ykDevClose(handle);
        System.exit(ok ? 0 : 1);
    }

    private static boolean read(Reader reader, long handle) {
        if (!check(reader, "version", reader.ykDevGetHardwareVer(handle))) return false;
        System.out.println("reader version: " + reader.strHardwardVer);
        if (!check(reader, "serial number", reader.ykDevGetSerialNumber(handle))) return false;
        System.out.println("reader serial:  " + reader.strSerialNumber);

        if (!check(reader, "open card", reader.ykOpenCard(handle, WAKE_UP_ALL))) return false;
        System.out.println("card UID:       " + reader.strCardUid);
        int sector = 1;   // blocks 4 to 7
        if (!check(reader, "authenticate", reader.ykMifareAuth(handle, KEY_A, sector, TRANSPORT_KEY))) return false;
        if (!check(reader, "read block " + BLOCK, reader.ykMifareRead(handle, BLOCK))) return false;
        System.out.println("block " + BLOCK + ":        " + reader.strBlockData);
        return true;
    }

    private static boolean check(Reader reader, String what, int rc) {
        if (rc < 0) report(reader, what, rc);
        return rc >= 0;
    }

    private static void report(Reader reader, String what, int rc) {
        System.err.println(what + ": " + rc + " " + reader.getErrDescription(rc, 1));
    }
}
