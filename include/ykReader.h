/*
 * libykReader - SDK for desktop smart-card readers.
 *
 * Flat C interface. Every function returns a signed 32-bit result: 0 or a
 * positive count on success, a negative error code on failure (turn it into
 * a message with getErrDescription). Output buffers belong to the caller and
 * are never checked for size: supply room for the longest answer.
 *
 * Declarations are grouped by symbol version, oldest first.
 */
#ifndef YKREADER_H
#define YKREADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------- */
/* VERS_1.0: legacy family                                                 */
/* ---------------------------------------------------------------------- */

/* Hexadecimal text of count bytes (upper case, NUL-terminated); 2*count, -8 when count is 0. */
int hex_asc(const unsigned char *data, char *text, int count);
/* The first 2*count characters of text decoded into count bytes; -1 when text is shorter. */
int asc_hex(const char *text, unsigned char *data, int count);
/* Single DES, ECB, 8-byte key; dataLength a multiple of 8. 0 or a negative code. */
int DES_Encrypt(const unsigned char *key, unsigned short keyLength,
                const unsigned char *data, int dataLength, unsigned char *out);
int DES_Decrypt(const unsigned char *key, unsigned short keyLength,
                const unsigned char *data, int dataLength, unsigned char *out);
/* DES_Encrypt / DES_Decrypt with an 8-byte key. */
int ic_encrypt(const unsigned char *key, const unsigned char *data, unsigned short length,
               unsigned char *out);
int ic_decrypt(const unsigned char *key, const unsigned char *data, unsigned short length,
               unsigned char *out);

/* ---------------------------------------------------------------------- */
/* VERS_1.1: compatibility family                                          */
/* ---------------------------------------------------------------------- */

/* Decodes the whole NUL-terminated hex text; -8 for a null text or an odd length. */
int yk_ext_ascToHex(const char *text, int length, unsigned char *data);
/* Upper-case hex text of count bytes, NUL-terminated; always 0. */
int yk_ext_hexToAsc(const unsigned char *data, int count, char *text);

/* ---------------------------------------------------------------------- */
/* VERS_1.2: main family                                                   */
/* ---------------------------------------------------------------------- */

/* Message for a result code: Chinese (UTF-8) for language 0, English otherwise.
 * A 56-byte buffer holds every message. */
void getErrDescription(int code, int language, char *text);

/* Hexadecimal text of count bytes; 2*count, -8 when count is 0. */
int BinToHex(const unsigned char *data, char *text, int count);
/* Decodes the first length characters (the whole text when length is 0);
 * separators are skipped. Bytes written, -12 for empty text, -8 when no byte results. */
int HexToBin(const char *text, unsigned char *data, int length);
/* DES / triple DES in ECB. mode 0: DES decrypt, 1: DES encrypt (8-byte key);
 * 0x10: 3DES decrypt, 0x11: 3DES encrypt (16- or 24-byte key).
 * dataLength must be a multiple of 8; out receives dataLength bytes. */
int ykEntrdes(unsigned char mode, const unsigned char *key, int keyLength,
              const unsigned char *data, int dataLength, unsigned char *out);
/* The same on hexadecimal text; returns the length of the result text. */
int ykEntrdes_HEX(unsigned char mode, const char *key, const char *data, char *out);
/* Present for interface completeness: computes nothing, writes nothing, returns 0. */
int ykCalMac(unsigned char mode, const unsigned char *key, int keyLength,
             const unsigned char *data, int dataLength, unsigned char *mac);
int ykCalMac_HEX(unsigned char mode, const char *key, const char *data, char *mac);

/* ---------------------------------------------------------------------- */
/* VERS_1.3: identity card, QR code, card applications                     */
/* ---------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* YKREADER_H */
