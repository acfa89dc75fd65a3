#pragma once

// YKRP command codes, as the builders of Builders.h send them.
namespace yk::reader::command::code {

enum Code : int {
    // Device, keypad, display and configuration.
    DevGetHardwareVer = 0x0001,
    DevBeep = 0x0002,
    DevLed = 0x0003,
    DevRemark = 0x0004,  // read (sub-function 0) and write (sub-function 1)
    DevReadConfig = 0x0005,
    DevWriteConfig = 0x0006,
    DevRFControl = 0x0007,
    LcdDispFixedInfo = 0x0008,
    LcdClear = 0x0009,
    LcdCtlBackLight = 0x000A,
    PassGetInputExt = 0x000B,
    PassIn = 0x000C,
    PassGet = 0x000D,
    PassCancel = 0x000E,
    ReadMagCard = 0x000F,
    GetCardStatus = 0x0010,
    LcdDispInfo = 0x0011,
    VoiceControl = 0x0012,
    PassGetInput = 0x0015,
    PassGetInput0016 = 0x0016,
    PassGetInputExt0017 = 0x0017,
    PassIn0018 = 0x0018,
    PassGet0019 = 0x0019,
    PassCancel001A = 0x001A,
    DevCommand1B = 0x001B,
    PassGetInputText = 0x001C,
    DevGetSerialNumber = 0x0050,
    DevWriteSerialNumber = 0x0051,
    DevCommand53 = 0x0053,
    DevGetExchangeKey = 0x0063,
    Envelope = 0x0064,
    DevGetInfo86 = 0x0086,
    DevSetBaud = 0x0090,
    DevGetInfoHex = 0x0091,
    KeyPadActiveKey = 0x0094,
    KeyPadDownLoadMasterKey = 0x0095,
    KeyPadDownLoadWorkKey = 0x0096,
    QueryDeviceConfig = 0x0097,
    DevWriteSecureBlock = 0x0098,

    // Card seats: the high byte is SeatBase + seat (see seatCode in
    // Builders.h), the low byte the function.
    SeatBase = 0xC0,
    SeatReset = 0x30,
    SeatApdu = 0x31,
    SeatPowerDown = 0x32,

    // Contact memory cards.
    DevCommandC03F = 0xC03F,
    Read4442 = 0xC040,
    Write4442 = 0xC041,
    PRead4442 = 0xC042,
    PWrite4442 = 0xC043,
    VerifyPassword4442 = 0xC045,
    ReadPassword4442 = 0xC046,
    ChangePassword4442 = 0xC047,
    GetErrorCounter4442 = 0xC048,
    Read4428 = 0xC050,
    Write4428 = 0xC051,
    PReadData4428 = 0xC052,
    PWrite4428 = 0xC053,
    PWriteData4428 = 0xC054,
    VerifyPassword4428 = 0xC055,
    ReadPassword4428 = 0xC056,
    ChangePassword4428 = 0xC057,
    GetErrorCounter4428 = 0xC058,
    Read24CXX = 0xC060,
    Write24CXX = 0xC061,
    Read24CXXTyped = 0xC062,
    Write24CXXTyped = 0xC063,
    Read102 = 0xC070,
    Write102 = 0xC071,
    Erase102 = 0xC072,
    ReadSecurityCode102 = 0xC073,
    VerifySecurityCode102 = 0xC074,
    WriteSecurityCode102 = 0xC075,
    GetEraseCounter102 = 0xC076,
    GetErrorCounter102 = 0xC077,
    WriteBlock102 = 0xC078,
    Command102C079 = 0xC079,
    Command102C07A = 0xC07A,
    Command102C07B = 0xC07B,
    Command102C07C = 0xC07C,
    MemoryReadC080 = 0xC080,
    MemoryWriteC081 = 0xC081,
    MemoryReadC082 = 0xC082,
    MemoryWriteC083 = 0xC083,
    MemoryQueryC084 = 0xC084,
    MemoryCommandC085 = 0xC085,
    MemoryWriteC086 = 0xC086,
    MemoryReadC087 = 0xC087,
    MemoryQueryC088 = 0xC088,
    MemoryCommandC089 = 0xC089,
    MemoryQueryC08A = 0xC08A,
    MemoryWriteC08B = 0xC08B,
    MemoryCommandC08C = 0xC08C,
    MemoryReadC090 = 0xC090,
    MemoryWriteC091 = 0xC091,
    MemoryQueryC092 = 0xC092,
    MemoryCommandC093 = 0xC093,
    MemoryWriteC094 = 0xC094,
    MemoryReadC095 = 0xC095,
    MemoryQueryC096 = 0xC096,
    MemoryCommandC097 = 0xC097,
    MemoryQueryC098 = 0xC098,
    MemoryWriteC099 = 0xC099,
    Read1604Raw = 0xC0A0,
    Write1604Raw = 0xC0A1,
    Erase1604 = 0xC0A2,
    ReadPassword1604 = 0xC0A3,
    VerifyPassword1604 = 0xC0A4,
    ChangePassword1604 = 0xC0A5,
    GetErrorCounter1604 = 0xC0A6,
    Read1604 = 0xC0A7,
    Write1604 = 0xC0A8,
    FakeFuse1604 = 0xC0A9,
    Personalize1604 = 0xC0AA,
    ClearRead1604 = 0xC0AB,
    ClearProtect1604 = 0xC0AC,

    // Contactless: ISO 14443 type A and B, Mifare Classic.
    RequestTypeB = 0xC13B,
    TypeBAttrib = 0xC13C,
    HaltTypeB = 0xC13D,
    OpenCardDecimal = 0xC140,
    Request = 0xC141,
    Anticoll = 0xC142,
    Select = 0xC143,
    Rats = 0xC144,
    Halt = 0xC145,
    MifareRead = 0xC146,
    MifareWrite = 0xC147,
    MifareIncrement = 0xC148,
    MifareDecrement = 0xC149,
    MifareRestore = 0xC14A,
    MifareTransfer = 0xC14B,
    OpenCard_EXT = 0xC14D,
    DevCommandC14E = 0xC14E,
    MifareAuthLoadedKey = 0xC150,
    MifareLoadKey = 0xC151,
    MifareAuth = 0xC15F,
    RfCommandC160 = 0xC160,
    RfCommandC161 = 0xC161,
    RfReadC162 = 0xC162,
    RfReadC163 = 0xC163,
    RfWriteC164 = 0xC164,

    // Identity module.
    IDModuleFlagC165 = 0xC165,
    IDModuleFlagC166 = 0xC166,
    IDModuleReadC167 = 0xC167,
    IDCardRequest = 0xC168,
    IDCardSelect = 0xC169,
    IDCardRead = 0xC16A,
    IDCardReadFingerprint = 0xC16B,
    IDModuleReadC16C = 0xC16C,
    IDModuleCommandC16D = 0xC16D,

    // QR-code module.
    QRCodeOprate = 0xC170,
    QRCodeShow = 0xC171,
    QRCodeEndTrans = 0xC172,
    QRCodeSendTrans = 0xC173,
    QRCodeSetVoctips = 0xC174,
    QRCodeSetLed = 0xC175,
    QRCodeSetDMable = 0xC176,
    QRCodeSetBarCode = 0xC177,
    QRCodeSetQRable = 0xC178,
    QRCodeSendVoctips = 0xC179,
    QRCodeCommandC17A = 0xC17A,
    QRCodeReadC17B = 0xC17B,
    QRCodeCommandC17C = 0xC17C,
    QRCodeReadC17D = 0xC17D,
    QRCodeCommandC17E = 0xC17E,
    QRCodeCommandC180 = 0xC180,
};

}  // namespace yk::reader::command::code

// ============================================================================
// YKDP command codes (one byte each), as the builders of the YKDP section of
// Builders.h send them.
// ============================================================================
namespace yk::reader::command::code::ykdp {

enum Code : int {
    Remark = 0x05,            // read (sub-function 0) and write (sub-function 1)
    DesCipher = 0x46,         // served to sxsmk_getDes
    IcCard = 0x50,            // card serial number through the reader
    IcLoadKey = 0x51,
    IcAuthentication = 0x52,
    IcLcdClearScreen = 0x53,
    IcInstallKbKey = 0x55,
    IcCreateMacData = 0x56,
    IcGetEnPass = 0x57,
    IcReadDevice = 0x59,
    IcWriteDevice = 0x5A,
    GetHardwareVer = 0xB0,
    PowerSwitch = 0xB2,       // served to turn_on and turn_off
    SeatPowerCycle = 0xB3,    // fresh power cycle of the contact seat
    Beep = 0xB4,
    WriteConfig = 0xB6,
    ReadConfig = 0xB7,
    AutoPull = 0xB8,
    CardStatus = 0xB9,
    Voice = 0xDD,
    LcdClear = 0xDF,
    FrontEnd = 0xF0,          // pass-through to the contactless front end

    // Contact CPU-card and security-module seats (seat address 0x20 + index).
    SeatReset = 0x20,         // answer to reset, with or without a parameter byte
    SeatBlock = 0x21,         // one transmission block to the seat's card

    // Memory cards: family byte, 00, segment, address, then length or data.
    CardWrite = 0x60,         // main memory (SLE4442, SLE4428, AT88SC102)
    CardRead = 0x61,          // main memory (all families)
    CardWrite24 = 0x62,       // AT24Cxx write
    CardVerifyCode = 0x64,    // security code
    CardReadSecurity = 0x65,  // SLE4442 security memory
    CardWriteCode = 0x66,     // SLE4442 code change; AT88SC102 code or key after erase
    CardErrorCounter = 0x67,  // SLE4442, SLE4428
    CardVerifyEraseKey = 0x68,  // AT88SC102 erase key of zone 1 or 2
    CardProtectCompare = 0x6D,  // SLE4428 protection bits with data comparison
    CardReadProtected = 0x6E,   // SLE4428 data with protection bits
    CardWriteProtected = 0x6F,  // SLE4428 data written protected
    CardPersonalize = 0x73,     // AT88SC102
    CardReadProtection = 0x74,  // SLE4442 protection memory
    CardWriteProtection = 0x75, // SLE4442 protection memory
    CardErase = 0x76,           // AT88SC102
    CardFuse = 0x80,            // AT88SC102 fuse byte
};

}  // namespace yk::reader::command::code::ykdp
