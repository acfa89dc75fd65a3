#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "idcard/IdRecord.h"
#include "idcard/LastCardRecord.h"

using yk::Bytes;
using yk::idcard::CardFields;
using yk::idcard::LastCardRecord;

namespace {

// A record padded with spaces (20 00) throughout, with its type letter.
Bytes blankRecord(std::uint8_t type) {
    Bytes r(256);
    for (std::size_t i = 0; i < r.size(); i += 2) {
        r[i] = 0x20;
        r[i + 1] = 0x00;
    }
    r[248] = type;
    r[249] = 0;
    return r;
}

// Writes text as 16-bit little-endian code units from offset on.
void put(Bytes& r, std::size_t offset, const std::u16string& text) {
    for (char16_t c : text) {
        r[offset++] = static_cast<std::uint8_t>(c & 0xFF);
        r[offset++] = static_cast<std::uint8_t>(c >> 8);
    }
}

// Upper-case hex of bytes [offset, offset + size), computed independently
// of the library.
std::string hexOf(const Bytes& r, std::size_t offset, std::size_t size) {
    std::string out;
    char two[3];
    for (std::size_t i = offset; i < offset + size; ++i) {
        std::snprintf(two, sizeof two, "%02X", r[i]);
        out += two;
    }
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kMinistry = "\xB9\xAB\xB0\xB2\xB2\xBF/Ministry of Public Security";

void expectFields(const CardFields& got, const CardFields& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.sex, want.sex);
    EXPECT_EQ(got.nation, want.nation);
    EXPECT_EQ(got.birth, want.birth);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.department, want.department);
    EXPECT_EQ(got.expireDay, want.expireDay);
    EXPECT_EQ(got.passNumber, want.passNumber);
    EXPECT_EQ(got.policeNumber, want.policeNumber);
    EXPECT_EQ(got.certType, want.certType);
}

Bytes residentRecord() {
    Bytes r = blankRecord(0x20);
    put(r, 0, u"\u5F20\u4E09");  // 张三
    put(r, 30, u"1");
    put(r, 32, u"01");
    put(r, 36, u"19900101");
    put(r, 52, u"\u5317\u4EAC");  // 北京
    put(r, 122, u"990101199001010012");
    put(r, 158, u"\u516C\u5B89");  // 公安
    put(r, 188, u"2015010120350101");
    return r;
}

}  // namespace

TEST(IdRecordDecoding, LayoutsAndConversions) {
    struct Case {
        const char* what;
        Bytes record;
        CardFields want;
    };
    std::vector<Case> cases;

    {  // Resident card: the name cut at its padding, the rest by width.
        Bytes r = residentRecord();
        cases.push_back({"resident", r,
                         {"205F094E", "1", "01", "19900101", "1753AC4E" + repeat("2000", 33),
                          "990101199001010012", "6C51895B" + repeat("2000", 13), "2015010120350101", "", "",
                          " "}});
    }
    {  // A name that begins with a space is not cut at all.
        Bytes r = residentRecord();
        put(r, 0, u" \u5F20");
        Case c{"leading space", r, {}};
        c.want = cases[0].want;
        c.want.name = "2000205F" + repeat("2000", 13);
        cases.push_back(c);
    }
    {  // The padding match may start at an odd character: 12 00 01 4E.
        Bytes r = residentRecord();
        r[0] = 0x12;
        r[1] = 0x00;
        r[2] = 0x01;
        r[3] = 0x4E;
        Case c{"odd position", r, cases[0].want};
        c.want.name = "1";
        cases.push_back(c);
    }
    {  // Narrow keeps at most half the width, after dropping zero bytes.
        Bytes r = residentRecord();
        r[30] = 'A';
        r[31] = 'B';
        r[32] = 0;
        r[33] = '7';
        r[34] = '8';
        r[35] = '9';
        Case c{"narrow width", r, cases[0].want};
        c.want.sex = "A";
        c.want.nation = "78";
        cases.push_back(c);
    }
    {  // Zero bytes: narrow fields empty, hex fields 00 per byte; a zero
       // type byte reads as an empty type text.
        Bytes r(256, 0);
        cases.push_back({"all zero", r,
                         {repeat("00", 30), "", "", "", repeat("00", 70), "", repeat("00", 30), "", "", "",
                          std::string(1, '\0')}});
    }
    {  // Residence permit: no nation, pass and police numbers in hex.
        Bytes r = residentRecord();
        r[248] = 'J';
        put(r, 220, u"H99000001");
        put(r, 238, u"07");
        Case c{"permit J", r, cases[0].want};
        c.want.nation = "";
        c.want.passNumber = "480039003900300030003000300030003100";
        c.want.policeNumber = "30003700";
        c.want.certType = "J";
        cases.push_back(c);
    }
    {  // Foreigner card: English name cut at its first space, fixed
       // department, no address.
        Bytes r = blankRecord('I');
        put(r, 0, u"ANNA MARIA SAMPLE");
        put(r, 120, u"2");
        put(r, 122, u"CAN990101900001");
        put(r, 152, u"CAN");
        put(r, 158, u"\u5B89\u5A1C");  // Chinese name: not returned
        put(r, 188, u"2020010120300101");
        put(r, 220, u"19850315");
        cases.push_back({"foreigner I", r,
                         {"41004E004E004100", "2", "CAN", "19850315", "", "CAN990101900001", kMinistry,
                          "2020010120300101", "", "", "I"}});
    }
    {  // A foreigner name beginning with a space: all 240 characters.
        Bytes r = blankRecord('I');
        put(r, 0, u" X");
        Case c{"foreigner leading space", r,
               {hexOf(r, 0, 120), " ", "   ", std::string(8, ' '), "", std::string(15, ' '), kMinistry,
                std::string(16, ' '), "", "", "I"}};
        cases.push_back(c);
    }
    for (std::uint8_t other : {std::uint8_t{'K'}, std::uint8_t{'i'}, std::uint8_t{'j'}, std::uint8_t{0xFF}}) {
        Bytes r = residentRecord();
        r[248] = other;
        Case c{"other letter", r, cases[0].want};
        c.want.certType = std::string(1, static_cast<char>(other));
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardFields got;
        got.passNumber = "stale";
        got.nation = "stale";
        got.address = "stale";
        ASSERT_EQ(yk::idcard::decodeRecord(c.record, got), 0);
        expectFields(got, c.want);
        EXPECT_EQ(got.department.size(), c.want.department.size());
    }
}

TEST(IdRecordDecoding, HexFieldsFollowTheirBytes) {
    // Every byte value through the hex conversion, against an independent one.
    Bytes r = residentRecord();
    for (std::size_t i = 52; i < 122; ++i) r[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t i = 158; i < 188; ++i) r[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
    CardFields f;
    ASSERT_EQ(yk::idcard::decodeRecord(r, f), 0);
    EXPECT_EQ(f.address, hexOf(r, 52, 70));
    EXPECT_EQ(f.department, hexOf(r, 158, 30));
    EXPECT_EQ(f.address.size(), 140u);
}

TEST(IdRecordDecoding, ShortRecordsAreRefusedWithoutTouchingTheFields) {
    CardFields before;
    ASSERT_EQ(yk::idcard::decodeRecord(residentRecord(), before), 0);
    for (std::size_t size : {0u, 1u, 220u, 249u, 255u}) {
        SCOPED_TRACE(size);
        Bytes r = residentRecord();
        r[248] = 'J';
        r.resize(size);
        CardFields f = before;
        EXPECT_EQ(yk::idcard::decodeRecord(r, f), -63);
        expectFields(f, before);
    }
    // A longer record decodes its first 256 bytes.
    Bytes longer = residentRecord();
    longer.resize(300, 0x41);
    CardFields f;
    EXPECT_EQ(yk::idcard::decodeRecord(longer, f), 0);
    expectFields(f, before);
}

TEST(LastCardRecordStore, ReadFailClearAndPic) {
    LastCardRecord store;
    EXPECT_STREQ(store.fields().name.c_str(), "");
    EXPECT_STREQ(store.fields().certType.c_str(), "");

    Bytes permit = residentRecord();
    permit[248] = 'J';
    put(permit, 220, u"H1");
    ASSERT_EQ(store.store(permit), 0);
    const CardFields afterRead = store.fields();
    EXPECT_EQ(afterRead.certType, "J");
    EXPECT_STREQ(store.pic(), "");

    // A record that cannot be decoded keeps the previous card.
    Bytes shortRecord(255, 0x31);
    EXPECT_EQ(store.store(shortRecord), -63);
    expectFields(store.fields(), afterRead);

    store.clear();
    CardFields cleared;
    cleared.certType = "J";
    expectFields(store.fields(), cleared);
    EXPECT_STREQ(store.pic(), "");

    // The next card replaces every field, including those the previous
    // layout filled and this one leaves empty.
    ASSERT_EQ(store.store(permit), 0);
    Bytes foreigner = blankRecord('I');
    put(foreigner, 0, u"ZED");
    ASSERT_EQ(store.store(foreigner), 0);
    EXPECT_EQ(store.fields().passNumber, "");
    EXPECT_EQ(store.fields().address, "");
    EXPECT_EQ(store.fields().name, "5A0045004400");
    EXPECT_EQ(store.fields().certType, "I");
}
