#pragma once

// Result codes of the library. 0 (or a positive count) is success; every
// failure is one of these negative values. getErrDescription has a message
// for each of them (except -63, which shares the fallback text).
namespace yk::err {

constexpr int OK = 0;
constexpr int PORT_INIT = -1;            // failed to initialise the port
constexpr int PORT_CLOSE = -2;           // failed to close the port
constexpr int PORT_NOT_OPEN = -3;        // the port is not open
constexpr int NOT_CONNECTED = -4;        // device not connected / operation not offered
constexpr int PORT_IO = -5;              // port communication error
constexpr int NO_RESPONSE = -6;          // module not responding
constexpr int PORT_SETTINGS = -7;        // failed to set port properties
constexpr int PARAMETER = -8;            // parameter error
constexpr int COMM_MODE = -9;
constexpr int BAUD_RATE = -10;           // unsupported baud rate
constexpr int INVALID_HANDLE = -11;
constexpr int DATA_LENGTH = -12;
constexpr int CIPHER = -13;              // encryption or decryption failed
constexpr int PASSWORD_TYPE = -14;
constexpr int CARD_SEAT = -15;
constexpr int CARD_TYPE_UNSUPPORTED = -16;
constexpr int FIND_MODE = -17;
constexpr int BLOCK_NUMBER = -18;
constexpr int SECTOR_NUMBER = -19;
constexpr int NOT_VALUE_BLOCK = -20;
constexpr int ADDRESS_RANGE = -21;
constexpr int BUFFER_OVERFLOW = -22;
constexpr int NOT_SUPPORTED = -23;       // command not supported
constexpr int CARD_RESET = -24;
constexpr int APDU_FAILED = -25;
constexpr int CARD_NOT_DETECTED = -26;
constexpr int CARD_NOT_POWERED = -27;
constexpr int NO_CARD = -28;
constexpr int AUTH_FAILED = -29;
constexpr int NOT_AUTHENTICATED = -30;
constexpr int VALUE_OVERFLOW = -31;
constexpr int RESTORE_FAILED = -32;
constexpr int TRANSFER_FAILED = -33;
constexpr int READ_FAILED = -34;
constexpr int WRITE_FAILED = -35;
constexpr int INCREMENT_FAILED = -36;
constexpr int DECREMENT_FAILED = -37;
constexpr int LOADKEY_FAILED = -38;
constexpr int ANTICOLLISION = -39;
constexpr int SELECT_FAILED = -40;
constexpr int MEM_ERROR_COUNT_ZERO = -41;
constexpr int MEM_PASSWORD = -42;
constexpr int MEM_READ = -43;
constexpr int MEM_WRITE = -44;
constexpr int MEM_ADDRESS = -45;
constexpr int NOT_GB2312 = -46;
constexpr int HOST_NO_GB2312 = -47;
constexpr int DISPLAY_TOO_LONG = -48;
constexpr int PIN_CANCELLED = -49;
constexpr int PIN_TIMEOUT = -50;
constexpr int PIN_NOT_ENTERING = -51;
constexpr int PIN_INCOMPLETE = -52;
constexpr int CONFIG_WRITE = -53;
constexpr int READER_UNKNOWN = -54;
constexpr int FRAME_FORMAT = -55;        // communication data format error
constexpr int TIMEOUT = -56;
constexpr int VALUE_OPERATION = -57;
constexpr int MISSING_KEYS = -58;
constexpr int MAG_DATA = -59;
constexpr int PROTOCOL_UNSUPPORTED = -60;
constexpr int PROPERTY_NOT_FOUND = -62;
constexpr int IDCARD = -63;              // identity-module answer not usable
constexpr int CARD_NO_RESPONSE = -64;
constexpr int CARD_TYPE = -65;
constexpr int LOAD_LIBRARY = -66;
constexpr int IDCARD_IMAGE = -67;
constexpr int EXCEPTION = -68;
constexpr int QRCODE = -69;

}  // namespace yk::err
