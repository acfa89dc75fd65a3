/** @file
 * libykReader - SDK for desktop smart-card readers.
 *
 * Flat C interface. Every function returns a signed 32-bit result: 0 or a
 * positive count on success, a negative error code on failure (turn it into
 * a message with getErrDescription).
 *
 * Output buffers belong to the caller. Each output's maximum is documented
 * with its function ("max": bytes, or for text outputs characters including
 * the NUL) and is never exceeded: an answer longer than the maximum gives
 * -55 and writes nothing. A buffer of the maximum's size always suffices.
 *
 * Input pointers: a null pointer whose length is positive (or whose size is
 * fixed) gives -8 before anything is sent, unless noted otherwise; with a
 * length of 0 the pointer is not read.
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
/** @defgroup vers_1_0 VERS_1.0: legacy family
 * Exported under the symbol version VERS_1.0.
 * @{ */

/** @defgroup legacy_conversions Hex text and DES
 * @{ */

/** Hexadecimal text of count bytes (upper case, NUL-terminated; max 2*count + 1
 * characters); 2*count, -8 when count is 0. */
int hex_asc(const unsigned char *data, char *text, int count);
/** The first 2*count characters of text decoded into count bytes (max count);
 * -1 when text is shorter. */
int asc_hex(const char *text, unsigned char *data, int count);
/** Single DES, ECB, 8-byte key; dataLength a multiple of 8. out: max dataLength
 * bytes. 0 or a negative code. */
int DES_Encrypt(const unsigned char *key, unsigned short keyLength,
                const unsigned char *data, int dataLength, unsigned char *out);
/** @copydoc DES_Encrypt */
int DES_Decrypt(const unsigned char *key, unsigned short keyLength,
                const unsigned char *data, int dataLength, unsigned char *out);
/** DES_Encrypt / DES_Decrypt with an 8-byte key; out: max length bytes. */
int ic_encrypt(const unsigned char *key, const unsigned char *data, unsigned short length,
               unsigned char *out);
/** @copydoc ic_encrypt */
int ic_decrypt(const unsigned char *key, const unsigned char *data, unsigned short length,
               unsigned char *out);

/** @} */

/* --- Legacy frame functions: device, peripherals, processor and
 * contactless cards (begin) --- */
/** @defgroup legacy_frame Legacy frame functions: device, peripherals, processor and contactless cards
 * Common rules of the functions with a handle: -11 for an unknown handle;
 * a YKDP reader runs its own legacy entry, every other reader the generic
 * operation. Numeric arguments (offsets, lengths, positions, durations)
 * count by their low 16 bits, sign-extended. 0 on success unless noted;
 * outputs are written only on success. Opening failures: -149 (port could
 * not be initialised) or -136.
 * @{ */

/** @defgroup legacy_device Device and peripherals
 * @{ */
/** Opens the first USB reader (port and baud are not used; a port number
 * above 101 gives -80); the handle, or a negative code. */
int64_t ic_init(int port, int baud);
/** Tries "USB1".."USBn", then "COM1".."COMn" at the baud rate; the first
 * handle. n negative: -80; all failed (or n = 0): -136 or -149. */
int64_t auto_init(int count, int baud);
/** Closes the reader; 0, -136 or -149. */
int ic_exit(int64_t handle);
/** "V&Q READER V4.0.0.5" (max 20 characters). */
int lib_ver(char *version);
/** Hardware version (max 256 characters) / serial number (max 17). */
int srd_ver(int64_t handle, int ignored, char *version);
/** @copydoc srd_ver */
int srd_snr(int64_t handle, int ignored, char *serial);
/** Writes the first length bytes of serial; the operation's result. */
int swr_snr(int64_t handle, int length, const char *serial);
/** Sets the reader's baud rate. */
int set_baud(int64_t handle, int baud);
/** YKDP readers only; other readers: 0 without action. */
int turn_on(int64_t handle);
/** @copydoc turn_on */
int turn_off(int64_t handle);
/** @copydoc turn_on */
int auto_pull(int64_t handle);
/** Card status of the contact seat (max 1 value). */
int get_status(int64_t handle, int16_t *value);
/** @copydoc get_status */
int get_status0(int64_t handle, int16_t *value);
/** Beeps for duration; on readers other than YKDP always 0. */
int dv_beep(int64_t handle, int duration);
/** Reader configuration memory; data: max length bytes. */
int srd_eeprom(int64_t handle, int offset, int length, unsigned char *data);
/** @copydoc srd_eeprom */
int swr_eeprom(int64_t handle, int offset, int length, const unsigned char *data);
/** The card-type number of the card in the contact seat. */
int chk_card(int64_t handle);
/** Keyboard entry of length digits within seconds: the digits (max 256
 * characters). YKDP: encrypted when flag is non-zero, key then 8 bytes;
 * other readers: ykPassGetInputExt(handle, seconds, 1, length, text) and
 * its result; key unused. A null text gives -8 before anything else. */
int get_keyboard_input(int64_t handle, int length, int seconds, int flag, const unsigned char *key,
                       char *text);
/** The first length bytes of text at row and column. */
int lcd_display_string(int64_t handle, int row, int column, int length, const char *text);
/** Clears the display. */
int lcd_clear(int64_t handle);
/** Voice prompt: value (low 8 bits) goes to the reader. */
int voice_display(int64_t handle, int value);
/** Magnetic stripe record (231 bytes, always written whole on success):
 * bytes 0, 1, 2 the lengths of tracks 1, 2, 3; track 1 from byte 3 (max
 * 79 bytes), track 2 from byte 83 (max 40), track 3 from byte 124 (max
 * 107); the rest zero. */
int read_magnetic_card(int64_t handle, int seconds, unsigned char *record);
/** @} */

/** @defgroup legacy_processor Processor cards by legacy position
 * Processor cards by legacy position. YKDP readers: position 0 the user
 * seat, 1 to 5 the security-module seats 1 to 5. Other readers: position
 * 0 to 3 security-module seats 1 to 4, 4 the contactless card, any other
 * position the user seat. ATR outputs: max 33 bytes; APDU answers: max
 * 65538 bytes; 16-bit lengths receive the byte count.
 * @{ */
/** Powers the card at a position on. */
int sam_slt_power_on(int64_t handle, int position);
/** Resets the card at a position: the ATR, its byte count into *length. */
int sam_slt_reset(int64_t handle, int position, int16_t *length, unsigned char *atr);
/** Powers the card at a position down. */
int sam_slt_power_down(int64_t handle, int position);
/** Position 1. */
int sam_power_on(int64_t handle);
/** @copydoc sam_power_on */
int sam_power_down(int64_t handle);
/** @copydoc sam_power_on */
int sam_reset(int64_t handle, int16_t *length, unsigned char *atr);
/** sam_slt_reset at position 0. */
int cpu_reset(int64_t handle, unsigned char *atr);
/** Reset with an option byte; positions count from 1 (position p acts as
 * position p - 1 above). */
int smartcard_reset(int64_t handle, int position, int option, int16_t *length, unsigned char *atr);
/** APDU exchange with 61xx and 6Cxx followed. */
int smartcard_apdu(int64_t handle, int position, int commandLength, const unsigned char *command,
                   int16_t *length, unsigned char *response);
/** YKDP readers: command is a whole block (node, control, length, data,
 * check) and so is the answer. Other readers: an APDU; an answer of
 * exactly 61 xx is followed by GET RESPONSE. */
int sam_slt_protocol(int64_t handle, int position, int commandLength, const unsigned char *command,
                     int16_t *length, unsigned char *response);
/** sam_slt_protocol with the low 8 bits of position. */
int sam_protocol_ext(int64_t handle, int position, int commandLength, const unsigned char *command,
                     int16_t *length, unsigned char *response);
/** sam_slt_protocol at position 0 (cpu_) or 1 (sam_). */
int cpu_protocol(int64_t handle, int commandLength, const unsigned char *command, unsigned char *response);
/** @copydoc cpu_protocol */
int cpu_comres(int64_t handle, int commandLength, const unsigned char *command, unsigned char *response);
/** @copydoc cpu_protocol */
int sam_protocol(int64_t handle, int commandLength, const unsigned char *command, unsigned char *response);
/** @copydoc cpu_protocol */
int sam_comres(int64_t handle, int commandLength, const unsigned char *command, unsigned char *response);
/** Contactless processor card: reset answer (max 254 bytes) and its count;
 * rf_pro_trn: command = APDU length n then n APDU bytes, answer = response
 * length then the response (max 1 + 255 bytes; longer -55). */
int rf_pro_reset(int64_t handle, unsigned char *answer, unsigned char *length);
/** @copydoc rf_pro_reset */
int rf_pro_trn(int64_t handle, const unsigned char *command, unsigned char *answer);
/** @} */

/** @defgroup legacy_contactless Contactless cards and Mifare Classic
 * @{ */
/** Activates a card: its serial number (max 10 bytes) and count. */
int rf_card(int64_t handle, int mode, unsigned char *serial, unsigned char *length);
/** Authenticates the sector's first block with a 6-byte key: modes 0 to 3
 * key A, 4 and above key B. */
int rf_authentication_key(int64_t handle, int mode, int sector, const unsigned char *key);
/** 16-byte blocks; block numbers count by their low 8 bits. */
int rf_read(int64_t handle, int block, unsigned char *data);
/** @copydoc rf_read */
int rf_write(int64_t handle, int block, const unsigned char *data);
/** @copydoc rf_read */
int rf_initval(int64_t handle, int block, uint32_t value);
/** @copydoc rf_read */
int rf_readval(int64_t handle, int block, uint32_t *value);
/** @copydoc rf_read */
int rf_increment(int64_t handle, int block, uint32_t value);
/** @copydoc rf_read */
int rf_decrement(int64_t handle, int block, uint32_t value);
/** @copydoc rf_read */
int rf_restore(int64_t handle, int block);
/** @copydoc rf_read */
int rf_transfer(int64_t handle, int block);
/** RF field off (releases the card). */
int rf_reset(int64_t handle);
/** @copydoc rf_reset */
int close_card(int64_t handle);
/** YKDP readers only; other readers -23. rf_CardProperty: the last
 * activation (ATQA, SAK, UID length, UID, ATS; max 268 bytes) and its
 * count, -28 without one; GetGeneralStatus: front-end status (max 255
 * bytes) and count; rf_write_4_bytes: 4 bytes. */
int rf_CardProperty(int64_t handle, unsigned char *property, unsigned char *length);
/** @copydoc rf_CardProperty */
int rf_write_4_bytes(int64_t handle, int block, const unsigned char *data);
/** @copydoc rf_CardProperty */
int rf_pps(int64_t handle, const unsigned char *data, int length);
/** @copydoc rf_CardProperty */
int GetGeneralStatus(int64_t handle, unsigned char *status, unsigned char *length);
/** @copydoc rf_CardProperty */
int rf_configuration(int64_t handle, int item, const unsigned char *data, int length);
/** @copydoc rf_CardProperty */
int rf_enable_AutoATS(int64_t handle, int flag);
/** @} */

/** @defgroup legacy_no_reader Without a reader
 * @{ */
/** Without a reader. asc_asc copies length bytes; 0. cr_bcc: the XOR of the
 * first length bytes (0 for length 0 or less). ck_bcc: 0 when byte
 * length - 1 is the XOR of the bytes before it, else -55 (0 for length 0
 * or less). */
int asc_asc(const unsigned char *source, unsigned char *destination, int length);
/** @copydoc asc_asc */
int cr_bcc(int length, const unsigned char *data);
/** @copydoc asc_asc */
int ck_bcc(int length, const unsigned char *data);
/** Kept for old programs: they convert nothing; 0. */
int float_uchar(float value, unsigned char *bytes);
/** @copydoc float_uchar */
int uchar_float(const unsigned char *bytes, float *value);
/** @copydoc float_uchar */
int short_uchar(int16_t value, unsigned char *bytes);
/** @copydoc float_uchar */
int uchar_short(const unsigned char *bytes, int16_t *value);
/** @copydoc float_uchar */
int long_uchar(int32_t value, unsigned char *bytes);
/** @copydoc float_uchar */
int uchar_long(const unsigned char *bytes, int32_t *value);
/** Do nothing. */
void Authenticate(void);
/** @copydoc Authenticate */
void SetInit(void);
/** @} */
/** @} */
/* --- Legacy frame functions (end) --- */

/* --- Legacy memory cards and unsupported names (begin) --- */
/** @defgroup legacy_memory Legacy memory cards and unsupported names
 * Same frame as above (@ref legacy_frame). Reads write as many bytes as
 * the card answered (max length bytes); writes take length bytes of data;
 * security codes are length bytes; counters go to a 16-bit output. 0 on
 * success.
 * @{ */

/** @defgroup legacy_memory_cards Memory cards
 * @{ */
/** @name SLE4442 and SLE4432 */
/**@{*/
/** SLE4442; the 4432 names do the same. Protection flags: one byte (0 or 1)
 * per protection bit. rsc_4442: max 3 bytes. */
int srd_4442(int64_t handle, int offset, int length, unsigned char *data);
int swr_4442(int64_t handle, int offset, int length, const unsigned char *data);
int prd_4442(int64_t handle, int offset, int length, unsigned char *flags);
int pwr_4442(int64_t handle, int offset, int length, const unsigned char *data);
int csc_4442(int64_t handle, int length, const unsigned char *code);
int wsc_4442(int64_t handle, int length, const unsigned char *code);
int rsc_4442(int64_t handle, int ignored, unsigned char *code);
int rsct_4442(int64_t handle, int16_t *counter);
int srd_4432(int64_t handle, int offset, int length, unsigned char *data);
int swr_4432(int64_t handle, int offset, int length, const unsigned char *data);
int prd_4432(int64_t handle, int offset, int length, unsigned char *flags);
int pwr_4432(int64_t handle, int offset, int length, const unsigned char *data);
/**@}*/
/** @name SLE4428 and SLE4418 */
/**@{*/
/** SLE4428; the 4418 names do the same. rdwpb/wrwpb: data with protection
 * bits; pwr: write with protection. rsc_4428: max 2 bytes. */
int srd_4428(int64_t handle, int offset, int length, unsigned char *data);
int swr_4428(int64_t handle, int offset, int length, const unsigned char *data);
int rdwpb_4428(int64_t handle, int offset, int length, unsigned char *data);
int wrwpb_4428(int64_t handle, int offset, int length, const unsigned char *data);
int pwr_4428(int64_t handle, int offset, int length, const unsigned char *data);
int csc_4428(int64_t handle, int length, const unsigned char *code);
int wsc_4428(int64_t handle, int length, const unsigned char *code);
int rsc_4428(int64_t handle, int ignored, unsigned char *code);
int rsct_4428(int64_t handle, int16_t *counter);
int srd_4418(int64_t handle, int offset, int length, unsigned char *data);
int swr_4418(int64_t handle, int offset, int length, const unsigned char *data);
int rdwpb_4418(int64_t handle, int offset, int length, unsigned char *data);
int wrwpb_4418(int64_t handle, int offset, int length, const unsigned char *data);
int pwr_4418(int64_t handle, int offset, int length, const unsigned char *data);
/**@}*/
/** @name AT24Cxx serial EEPROM cards */
/**@{*/
/** AT24Cxx serial EEPROM cards, addressed from 0. chk_: 0 when the card's
 * capacity matches the chip (24C16 and larger answer alike). */
int srd_24c01a(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c01a(int64_t handle, int offset, int length, const unsigned char *data);
int srd_24c02(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c02(int64_t handle, int offset, int length, const unsigned char *data);
int srd_24c04(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c04(int64_t handle, int offset, int length, const unsigned char *data);
int srd_24c08(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c08(int64_t handle, int offset, int length, const unsigned char *data);
int srd_24c16(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c16(int64_t handle, int offset, int length, const unsigned char *data);
int srd_24c32(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c32(int64_t handle, int offset, int length, const unsigned char *data);
int srd_24c64(int64_t handle, int offset, int length, unsigned char *data);
int swr_24c64(int64_t handle, int offset, int length, const unsigned char *data);
/**@}*/
/** @name AT88SC102 */
/**@{*/
/** AT88SC102. Zones 0, 1 and 2 of 22, 70 and 86 bytes (card addresses 0,
 * 22 and 92): zone above 2 or a negative offset or length -80, offset
 * beyond the zone -144, offset + length beyond it -143. Zone 0 holds the
 * security code, zones 1 and 2 have erase keys of 6 and 4 bytes (cesc,
 * wesc, resc take the zone). rsc_102/resc_102: max 6 bytes. rsct: attempts
 * left; resct: erase counter of zone 2. clrpr/clrrd clear the protect /
 * read flag of zone 1 or 2; fakefus sets the fuse (0 or not 0); psnl
 * personalises. */
int srd_102(int64_t handle, int zone, int offset, int length, unsigned char *data);
int swr_102(int64_t handle, int zone, int offset, int length, const unsigned char *data);
int ser_102(int64_t handle, int zone, int offset, int length);
int csc_102(int64_t handle, int length, const unsigned char *code);
int cesc_102(int64_t handle, int zone, int length, const unsigned char *key);
int wsc_102(int64_t handle, int length, const unsigned char *code);
int wesc_102(int64_t handle, int zone, int length, const unsigned char *key);
int rsc_102(int64_t handle, int ignored, unsigned char *code);
int resc_102(int64_t handle, int zone, unsigned char *key);
int rsct_102(int64_t handle, int16_t *counter);
int resct_102(int64_t handle, int16_t *counter);
int clrpr_102(int64_t handle, int zone);
int clrrd_102(int64_t handle, int zone);
int fakefus_102(int64_t handle, int value);
int psnl_102(int64_t handle);
/**@}*/
/** @name AT88SC1604 */
/**@{*/
/** AT88SC1604, zones 1 to 4 (zone 0: the card's security code for the code
 * functions). -23 on YKDP readers. rsc/resc: max 6 bytes. ser_1604 erases
 * card addresses; its zone is not used. */
int srd_1604(int64_t handle, int zone, int offset, int length, unsigned char *data);
int swr_1604(int64_t handle, int zone, int offset, int length, const unsigned char *data);
int ser_1604(int64_t handle, int zone, int offset, int length);
int csc_1604(int64_t handle, int zone, int length, const unsigned char *code);
int cesc_1604(int64_t handle, int zone, int length, const unsigned char *key);
int wsc_1604(int64_t handle, int zone, int length, const unsigned char *code);
int wesc_1604(int64_t handle, int zone, int length, const unsigned char *key);
int rsc_1604(int64_t handle, int zone, unsigned char *code);
int resc_1604(int64_t handle, int zone, unsigned char *key);
int rsct_1604(int64_t handle, int zone, int16_t *counter);
int resct_1604(int64_t handle, int zone, int16_t *counter);
int clrpr_1604(int64_t handle, int zone);
int clrrd_1604(int64_t handle, int zone);
int fakefus_1604(int64_t handle, int value);
int psnl_1604(int64_t handle);
/**@}*/
/** @name Card-type probes */
/**@{*/
/** Card-type probes: 0 when the card in the seat is of that type, else the
 * probe's code (-23 where the reader has no such probe). */
int chk_4442(int64_t handle);
int chk_4428(int64_t handle);
int chk_102(int64_t handle);
int chk_1604(int64_t handle);
int chk_1608(int64_t handle);
int chk_4404(int64_t handle);
int chk_4406(int64_t handle);
int chk_1604b(int64_t handle);
int chk_24c01a(int64_t handle);
int chk_24c02(int64_t handle);
int chk_24c04(int64_t handle);
int chk_24c08(int64_t handle);
int chk_24c16(int64_t handle);
int chk_24c32(int64_t handle);
int chk_24c64(int64_t handle);
/**@}*/
/** Always -11. */
int chk_153(int64_t handle);
/** @} */

/** @defgroup legacy_unsupported Unsupported names
 * @{ */
/** @name Names kept for old applications */
/**@{*/
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
#define YK_ANY_ARGUMENTS ...
#else
#define YK_ANY_ARGUMENTS
#endif
/** Names kept for old applications; each answers -23 (not supported) and
 * reads none of its arguments, so any argument list is accepted. */
int cmp_dvsc(YK_ANY_ARGUMENTS); int srd_dvsc(YK_ANY_ARGUMENTS);
int swr_dvsc(YK_ANY_ARGUMENTS); int setsc_md(YK_ANY_ARGUMENTS);
int val_read(YK_ANY_ARGUMENTS); int val_inc(YK_ANY_ARGUMENTS);
int val_dec(YK_ANY_ARGUMENTS); int val_set(YK_ANY_ARGUMENTS);
int chk_baud(YK_ANY_ARGUMENTS); int get_keyboard_numeric(YK_ANY_ARGUMENTS);
int set_card_baud(YK_ANY_ARGUMENTS); int sam_select(YK_ANY_ARGUMENTS);
int comm_bcc(YK_ANY_ARGUMENTS); int rf_pro_reset_ext(YK_ANY_ARGUMENTS);
int usb_set_timeouts(YK_ANY_ARGUMENTS); int exp_dis(YK_ANY_ARGUMENTS);
int set_code(YK_ANY_ARGUMENTS);
int srd_4404(YK_ANY_ARGUMENTS); int swr_4404(YK_ANY_ARGUMENTS);
int csc_4404(YK_ANY_ARGUMENTS); int wsc_4404(YK_ANY_ARGUMENTS);
int rsc_4404(YK_ANY_ARGUMENTS); int rsct_4404(YK_ANY_ARGUMENTS);
int cesc_4404(YK_ANY_ARGUMENTS); int wesc_4404(YK_ANY_ARGUMENTS);
int resc_4404(YK_ANY_ARGUMENTS); int resct_4404(YK_ANY_ARGUMENTS);
int ser_4404(YK_ANY_ARGUMENTS); int fakefus_4404(YK_ANY_ARGUMENTS);
int clrpr_4404(YK_ANY_ARGUMENTS); int clrrd_4404(YK_ANY_ARGUMENTS);
int psnl_4404(YK_ANY_ARGUMENTS);
int srd_4406(YK_ANY_ARGUMENTS); int swr_4406(YK_ANY_ARGUMENTS);
int csc_4406(YK_ANY_ARGUMENTS); int wsc_4406(YK_ANY_ARGUMENTS);
int rsc_4406(YK_ANY_ARGUMENTS); int rsct_4406(YK_ANY_ARGUMENTS);
int eswc_4406(YK_ANY_ARGUMENTS); int psnl_4406(YK_ANY_ARGUMENTS);
int srd_1604b(YK_ANY_ARGUMENTS); int swr_1604b(YK_ANY_ARGUMENTS);
int ser_1604b(YK_ANY_ARGUMENTS); int csc_1604b(YK_ANY_ARGUMENTS);
int rsc_1604b(YK_ANY_ARGUMENTS); int wsc_1604b(YK_ANY_ARGUMENTS);
int rsct_1604b(YK_ANY_ARGUMENTS); int cesc_1604b(YK_ANY_ARGUMENTS);
int resc_1604b(YK_ANY_ARGUMENTS); int wesc_1604b(YK_ANY_ARGUMENTS);
int resct_1604b(YK_ANY_ARGUMENTS); int clrpr_1604b(YK_ANY_ARGUMENTS);
int clrrd_1604b(YK_ANY_ARGUMENTS); int fakefus_1604b(YK_ANY_ARGUMENTS);
int psnl_1604b(YK_ANY_ARGUMENTS);
int srd_45d041(YK_ANY_ARGUMENTS); int swr_45d041(YK_ANY_ARGUMENTS);
int rdstrg_45d041(YK_ANY_ARGUMENTS); int chk_45d041(YK_ANY_ARGUMENTS);
int swr_93c46a(YK_ANY_ARGUMENTS); int srd_93c46a(YK_ANY_ARGUMENTS);
int eral_93c46a(YK_ANY_ARGUMENTS); int chk_93c46a(YK_ANY_ARGUMENTS);
int swr_93c46(YK_ANY_ARGUMENTS); int srd_93c46(YK_ANY_ARGUMENTS);
int eral_93c46(YK_ANY_ARGUMENTS); int chk_93c46(YK_ANY_ARGUMENTS);
int swr_93c57(YK_ANY_ARGUMENTS); int srd_93c57(YK_ANY_ARGUMENTS);
int eral_93c57(YK_ANY_ARGUMENTS); int wral_93c57(YK_ANY_ARGUMENTS);
int chk_93c57(YK_ANY_ARGUMENTS); int swr_93c66(YK_ANY_ARGUMENTS);
int srd_93c66(YK_ANY_ARGUMENTS); int eral_93c66(YK_ANY_ARGUMENTS);
int wral_93c66(YK_ANY_ARGUMENTS); int chk_93c66(YK_ANY_ARGUMENTS);
int chk_4418(YK_ANY_ARGUMENTS); int chk_4432(YK_ANY_ARGUMENTS);
int chk_up57(YK_ANY_ARGUMENTS);
int reset_1608(YK_ANY_ARGUMENTS); int init_auth_1608(YK_ANY_ARGUMENTS);
int srd_1608(YK_ANY_ARGUMENTS); int srfus_1608(YK_ANY_ARGUMENTS);
int swr_1608(YK_ANY_ARGUMENTS); int csc_1608(YK_ANY_ARGUMENTS);
int psnl_1608(YK_ANY_ARGUMENTS); int wsc_1608(YK_ANY_ARGUMENTS);
int rsc_1608(YK_ANY_ARGUMENTS); int rsct_1608(YK_ANY_ARGUMENTS);
int rac_1608(YK_ANY_ARGUMENTS); int wac_1608(YK_ANY_ARGUMENTS);
int srdconfig_1608(YK_ANY_ARGUMENTS); int swrconfig_1608(YK_ANY_ARGUMENTS);
int srd_ssf1101(YK_ANY_ARGUMENTS); int swr_ssf1101(YK_ANY_ARGUMENTS);
int chk_ssf1101(YK_ANY_ARGUMENTS); int eral_ssf1101(YK_ANY_ARGUMENTS);
int reset_153(YK_ANY_ARGUMENTS); int init_auth_153(YK_ANY_ARGUMENTS);
int srd_153(YK_ANY_ARGUMENTS); int swr_153(YK_ANY_ARGUMENTS);
int srdconfig_153(YK_ANY_ARGUMENTS); int swrconfig_153(YK_ANY_ARGUMENTS);
int rac_153(YK_ANY_ARGUMENTS); int wac_153(YK_ANY_ARGUMENTS);
int rautht_153(YK_ANY_ARGUMENTS); int rdcr_153(YK_ANY_ARGUMENTS);
int wdcr_153(YK_ANY_ARGUMENTS); int csc_153(YK_ANY_ARGUMENTS);
int rsc_153(YK_ANY_ARGUMENTS); int wsc_153(YK_ANY_ARGUMENTS);
int rsct_153(YK_ANY_ARGUMENTS); int srfus_153(YK_ANY_ARGUMENTS);
int swfus_153(YK_ANY_ARGUMENTS); int psnl_153(YK_ANY_ARGUMENTS);
/**@}*/
#undef YK_ANY_ARGUMENTS
/** @} */
/** @} */
/* --- Legacy memory cards and unsupported names (end) --- */
/** @} */

/* ---------------------------------------------------------------------- */
/* VERS_1.1: compatibility family                                          */
/* ---------------------------------------------------------------------- */
/** @defgroup vers_1_1 VERS_1.1: compatibility family
 * Exported under the symbol version VERS_1.1.
 * @{ */

/** @defgroup compat_open Opening and closing readers
 * @{ */

/** Opens a reader: "COMn" ports take the baud rate, "USB"/"USBn" none; other
 * names give -8. Otherwise as ykDevOpen. */
int yk_dev_openReader(const char *port, uint64_t *handle, int baudRate);
/** As ykDevClose. */
int yk_dev_closeReader(int64_t handle);
/** @} */

/** @defgroup compat_adapters Adapters over VERS_1.2
 * The functions below are adapters over the VERS_1.2 functions named beside
 * them. "0 on success": 0 where the VERS_1.2 function returns 0 or a count,
 * its negative code otherwise. Outputs are written only on success, and a
 * NULL output pointer gives -8 before anything is sent. Byte arguments
 * (slot, mode, key type) count by their low 8 bits.
 * @{ */

/** @defgroup compat_device Device
 * @{ */
/** Do nothing; 0. */
int yk_dev_reset(int64_t handle);
/** @copydoc yk_dev_reset */
int yk_dev_writeSn(int64_t handle, const char *serial);
/** LED mask (low 8 bits): a reader that packs four LED switches into one
 * byte receives the mask as that byte. As ykDevLed. */
int yk_dev_led(int64_t handle, int mask);
/** ykDevBeep with the low 8 bits of each value. */
int yk_dev_beep(int64_t handle, int p1, int p2, int p3);
/** Antenna 0x61, 0x62, ...: yk_dev_beep(handle, antenna - 0x60, 2, 2). */
int yk_dev_selectAntenna(int64_t handle, int antenna);
/** ykDevGetHardwareVer (max 256 characters); 0 on success. */
int yk_dev_readVer(int64_t handle, char *version);
/** ykDevGetSerialNumber (max 17 characters); 0 on success. */
int yk_dev_readSn(int64_t handle, char *serial);
/** Card status byte (ykGetCardStatus with slot 1, low 8 bits; max 1 byte);
 * 0 on success. */
int yk_dev_getCardStatus(int64_t handle, int ignored, unsigned char *status);
/** @} */

/** @defgroup compat_processor Processor cards
 * @{ */

/** The ATR of the card in a slot (max 33 bytes) and its length, taken from
 * the whole reset answer of ykSmartCardReset_EXT; 0 on success. -55 when
 * that answer's lengths run past its end or announce more than 33 ATR
 * bytes (nothing is written then). */
int yk_cpu_reset(int64_t handle, int slot, unsigned char *atr, unsigned char *atrLength);
/** ykSmartCardCommand: the response (max 65538 bytes) and its length; 0 on
 * success. */
int yk_cpu_apdu(int64_t handle, int slot, const unsigned char *command, int length,
                unsigned char *response, int *responseLength);
/** As ykSmartCardPowerDown. */
int yk_cpu_powerDown(int64_t handle, int slot);
/** @} */

/** @defgroup compat_contactless Contactless cards and Mifare Classic
 * @{ */

/** ykOpenCard / ykAnticoll: the serial number as upper-case hex text (max
 * 21 characters); 0 on success. */
int yk_mifare_openCard(int64_t handle, int mode, char *serialHex);
/** @copydoc yk_mifare_openCard */
int yk_mifare_anticoll(int64_t handle, char *serialHex);
/** As ykCloseCard. */
int yk_mifare_closeCard(int64_t handle);
/** As ykRequest. */
int yk_mifare_requestCard(int64_t handle, int mode, unsigned short *atqa);
/** ykSelect with the bytes of a hex serial number (characters that are no
 * hex digit are skipped; -8 for an odd number of characters); the select
 * answer, zero-extended; 0 on success. */
int yk_mifare_select(int64_t handle, const char *serialHex, uint32_t *sak);
/** ykMifareAuthHex; -19 for sector 40 and above, before anything is sent. */
int yk_mifare_authentication(int64_t handle, int keyType, int sector, const char *keyHex);
/** ykMifareRead (max 16 bytes); 0 on success. */
int yk_mifare_read(int64_t handle, int block, unsigned char *data);
/** As ykMifareWrite, ykMifareInitVal, ykMifareReadVal, ykMifareIncrement,
 * ykMifareDecrement, ykMifareRestore, ykMifareTransfer and ykHalt. */
int yk_mifare_write(int64_t handle, int block, const unsigned char *data16);
/** @copydoc yk_mifare_write */
int yk_mifare_initVal(int64_t handle, int block, uint32_t value);
/** @copydoc yk_mifare_write */
int yk_mifare_readVal(int64_t handle, int block, uint32_t *value);
/** @copydoc yk_mifare_write */
int yk_mifare_increment(int64_t handle, int block, uint32_t value);
/** @copydoc yk_mifare_write */
int yk_mifare_decrement(int64_t handle, int block, uint32_t value);
/** @copydoc yk_mifare_write */
int yk_mifare_restore(int64_t handle, int block);
/** @copydoc yk_mifare_write */
int yk_mifare_transfer(int64_t handle, int block);
/** @copydoc yk_mifare_write */
int yk_mifare_halt(int64_t handle);
/** As ykRats: the answer to select (max 254 bytes); its length. */
int yk_custom_rfRats(int64_t handle, int ignored, unsigned char *ats);
/** @} */

/** @defgroup compat_hex Hex text
 * @{ */

/** Decodes the whole NUL-terminated hex text (max half its characters, in
 * bytes); -8 for a null text or an odd length. */
int yk_ext_ascToHex(const char *text, int length, unsigned char *data);
/** Upper-case hex text of count bytes, NUL-terminated (max 2*count + 1
 * characters); always 0. */
int yk_ext_hexToAsc(const unsigned char *data, int count, char *text);
/** @} */
/** @} */
/** @} */

/* ---------------------------------------------------------------------- */
/* VERS_1.2: main family                                                   */
/* ---------------------------------------------------------------------- */
/** @defgroup vers_1_2 VERS_1.2: main family
 * Exported under the symbol version VERS_1.2.
 * @{ */

/** @defgroup main_open Opening and closing readers
 * @{ */

/** Opens a reader and probes it. port: "USB", "USBn" (n-th attached reader),
 * "COMn" (/dev/ttyS(n-1)) or a device path such as "/dev/ttyUSB0";
 * parameters: the baud rate for serial ports ("115200"), "" (or NULL) for
 * USB. Writes the reader's handle; 0 or a negative code (-8 for a NULL
 * port or handle, before anything is opened). Opens and closes of one port
 * name wait for each other; calls on other readers never wait for an open.
 *
 * Reader families: a serial reader of the YKDP family is opened with the
 * family after the baud rate, "115200,ykdp" (it is asked for its version;
 * -4 when it does not answer). A USB reader whose HID interface string is
 * "256" is a YKDP reader and is opened as one; every other USB reader, and
 * every other parameter text, opens the YKRP family as before. Functions a
 * YKDP reader lacks answer -23 without sending anything.
 *
 * Answer-driven exchange (opt-in): the option "nowait" after the baud rate,
 * "115200,nowait" (also with the family: "115200,ykdp,nowait"), or as the
 * parameter text of a USB port, "nowait", makes the reader read each answer
 * as soon as its request is out, instead of first waiting the protocol's
 * 20 ms, on serial ports and on USB readers that answer by interrupt
 * transfers; USB readers that answer by feature reports always keep the
 * wait. The bytes sent, the repeat of a missing answer header and the time
 * a device is given to answer stay the same. Setting the environment
 * variable YKREADER_NOWAIT=1 turns it on for every open of the process
 * (read at each open; any other value leaves the default). The rest of the
 * parameter text is taken as it would be without the option. */
int ykDevOpen(const char *port, const char *parameters, uint64_t *handle);
/** Closes a reader; -4 for a handle that is not open. An exchange under way
 * on the reader in another thread finishes first; once this returns nothing
 * more is sent to the device, and calls still running on the reader end
 * with a code (-3). */
int ykDevClose(int64_t handle);
/** "<READER>serial</READER>" for every attached reader, back to back,
 * NUL-terminated (max 272 characters per reader, the serial number being at
 * most 255, plus the NUL); returns the number of readers, -4 when none, -8
 * for NULL. */
int ykDevGetUsbList(char *list);
/** @} */

/** @defgroup main_device Device functions
 * Device functions: -11 for a handle that is not open.
 * @{ */
/** Version text with its NUL (max 256 characters); returns its length. */
int ykDevGetHardwareVer(int64_t handle, char *version);
/** The same for the serial number (max 17 characters). */
int ykDevGetSerialNumber(int64_t handle, char *serial);
/** The remark text (max 256 characters); after the reader is gone, the last
 * remark read in this process with result 0. */
int ykDevGetRemark(int64_t handle, char *remark);
/** Sounds the beeper; p1, p2 and p3 reach the reader unchanged. */
int ykDevBeep(int64_t handle, int p1, int p2, int p3);
/** One switch per LED (low 8 bits of each argument). */
int ykDevLed(int64_t handle, int led1, int led2, int led3, int led4);
/** Reads length bytes of the configuration memory at offset into data (max
 * length bytes); returns the number of bytes read. */
int ykDevReadConfig(int64_t handle, int offset, int length, unsigned char *data);
/** Writes length bytes of data to the configuration memory at offset. */
int ykDevWriteConfig(int64_t handle, int offset, int length, const unsigned char *data);
/** 1200, 2400, 4800, 9600, 38400, 57600 or 115200; else -10. */
int ykDevSetBaud(int64_t handle, int rate);
/** 1: later commands travel enciphered; 0: plain. Returns the previous mode. */
int ykDevSetTransferMode(int64_t handle, int mode);
/** RF field control: value (low 8 bits) goes to the reader; 129 switches
 * the field off (ykCloseCard). */
int ykDevRFControl(int64_t handle, int value);
/** Card status byte of a slot, written only on success. */
int ykGetCardStatus(int64_t handle, int slot, int *status);
/** @} */

/** @defgroup main_processor Processor cards
 * Processor cards. slot: 0 the contact card, 1 the contactless card, 2 to 5
 * the security-module slots 1 to 4. Byte outputs return the number of bytes
 * written, text outputs (upper-case hex, NUL-terminated) their length.
 * @{ */
/** Answer to reset of the card in a slot (max 33 bytes, or 67 characters
 * as text); option is passed to the reader. */
int ykSmartCardReset(int64_t handle, int slot, unsigned char *atr, int option);
/** @copydoc ykSmartCardReset */
int ykSmartCardReset_HEX(int64_t handle, int slot, char *atr, int option);
/** The reader's whole reset answer: card type, serial-number length n, n
 * bytes of serial number (at most 10), answer-to-reset length, answer to
 * reset (max 46 bytes, or 93 characters as text). The last argument of
 * ykSmartCardReset_EXT is ignored. */
int ykSmartCardReset_EXT(int64_t handle, int slot, unsigned char *answer, int ignored);
/** @copydoc ykSmartCardReset_EXT */
int ykSmartCardReset_HEXEXT(int64_t handle, int slot, char *answer, int option);
/** One APDU (4 or 5 bytes, or Lc + 5 or Lc + 6 bytes; else -23); the
 * response is the data followed by SW1 SW2 (max 65538 bytes, or 131077
 * characters as text). */
int ykSmartCardCommand(int64_t handle, int slot, const unsigned char *command, int length,
                       unsigned char *response);
/** The APDU as hex text (white space ignored; -8 for odd or non-hex text). */
int ykSmartCardCommand_HEX(int64_t handle, int slot, const char *command, char *response);
/** As ykSmartCardCommand, fetching 61xx data with GET RESPONSE and repeating
 * the command with the Le a 6Cxx answer asks for; -25 for a card that keeps
 * asking for more exchanges. */
int ykSmartCardCommand_EXT(int64_t handle, int slot, const unsigned char *command, int length,
                           unsigned char *response);
/** @copydoc ykSmartCardCommand_EXT */
int ykSmartCardCommand_HEXEXT(int64_t handle, int slot, const char *command, char *response);
/** Powers the card in a slot down. */
int ykSmartCardPowerDown(int64_t handle, int slot);
/** @} */

/** @defgroup main_contactless Contactless cards, type A and B
 * @{ */
/** Activates a type A card; writes its serial number (max 10 bytes), returns
 * its length. */
int ykOpenCard(int64_t handle, int mode, unsigned char *serial);
/** The same, the first 4 serial-number bytes as one number (byte 0 lowest). */
int ykOpenCardDecimal(int64_t handle, int mode, uint64_t *serial);
/** The same with the request and select answers (serial number max 10 bytes). */
int ykOpenCard_EXT(int64_t handle, int mode, unsigned char *serial, uint16_t *atqa, uint8_t *sak);
/** Switches the RF field off (ykDevRFControl with 129). */
int ykCloseCard(int64_t handle);
/** Request with mode (low 8 bits): the card's request answer (ATQA) into
 * *atqa. */
int ykRequest(int64_t handle, int mode, uint16_t *atqa);
/** serial: max 10 bytes. */
int ykAnticoll(int64_t handle, unsigned char *serial);
/** Selects the card with length serial-number bytes: its select answer (SAK)
 * into *sak. */
int ykSelect(int64_t handle, const unsigned char *serial, int length, uint8_t *sak);
/** ats: max 254 bytes. */
int ykRats(int64_t handle, unsigned char *ats);
/** Halts the type A card. */
int ykHalt(int64_t handle);
/** Type B: the answers are written, the reader's status returned. The
 * request's answer has max 13 bytes, the ATTRIB answer max 254. */
int ykRequestTypeB(int64_t handle, int p1, int p2, int p3, unsigned char *answer);
/** @copydoc ykRequestTypeB */
int ykTypeBAttrib(int64_t handle, const unsigned char *attrib4, unsigned char *answer);
/** Halts the type B card; the reader's status. */
int ykHaltTypeB(int64_t handle);
/** @} */

/** @defgroup main_mifare Mifare Classic
 * Mifare Classic. keyType 0: key A, 1: key B. The authentication functions
 * take a sector number (0 to 39); the others take block numbers.
 * @{ */
/** key: 6 bytes, needed for key types 0 and 1 (-12 when NULL). */
int ykMifareAuth(int64_t handle, int keyType, int sector, const unsigned char *key);
/** key: 12 hex characters. */
int ykMifareAuthHex(int64_t handle, int keyType, int sector, const char *key);
/** 16 bytes (max 16); returns 16. */
int ykMifareRead(int64_t handle, int block, unsigned char *data);
/** Writes 16 bytes to a block. */
int ykMifareWrite(int64_t handle, int block, const unsigned char *data16);
/** Value blocks: value, its inverse, the value, then the block address. */
int ykMifareInitVal(int64_t handle, int block, uint32_t value);
/** -20 when the block holds no value block for this address. */
int ykMifareReadVal(int64_t handle, int block, uint32_t *value);
/** Increment and decrement store the result in the same block. */
int ykMifareIncrement(int64_t handle, int block, uint32_t value);
/** @copydoc ykMifareIncrement */
int ykMifareDecrement(int64_t handle, int block, uint32_t value);
/** Loads a value block into the card's internal register (Mifare restore). */
int ykMifareRestore(int64_t handle, int block);
/** Writes the card's internal register to a block (Mifare transfer). */
int ykMifareTransfer(int64_t handle, int block);
/** First block of a sector (4K layout); -19 for sector 40 and above. */
int ykMifareBlockAbs(int sector);
/** @} */

/** @defgroup main_memory Contact memory cards
 * Contact memory cards. Offsets and lengths are in bytes of the card's main
 * memory (protection memory for the P functions). Reads return the number of
 * bytes written to the buffer (max length bytes). Writes return 0, or the
 * number of bytes written before a failure. A null password or data
 * pointer (with a positive length) gives -8.
 * @{ */
/** SLE4442: 256 bytes, 32 protection bits, 3-byte security code. */
int ykRead4442(int64_t handle, int offset, int length, unsigned char *data);
/** @copydoc ykRead4442 */
int ykWrite4442(int64_t handle, int offset, int length, const unsigned char *data);
/** One byte per protection bit (0: protected, 1: writable); offset + length <= 32. */
int ykPRead4442(int64_t handle, int offset, int length, unsigned char *flags);
/** Protects the bytes whose data equals the card's. */
int ykPWrite4442(int64_t handle, int offset, int length, const unsigned char *data);
/** Presents the 3-byte security code. */
int ykVerifyPassword4442(int64_t handle, const unsigned char *password3);
/** Writes the 3 code bytes (max 3); returns the reader's status. */
int ykReadPassword4442(int64_t handle, unsigned char *password3);
/** Writes a new 3-byte security code. */
int ykChangePassword4442(int64_t handle, const unsigned char *password3);
/** Presentations left before the card locks. */
int ykGetErrorCounter4442(int64_t handle, int32_t *counter);
/** SLE4428: 1024 bytes, a protection bit per byte, 2-byte security code. */
int ykRead4428(int64_t handle, int offset, int length, unsigned char *data);
/** @copydoc ykRead4428 */
int ykWrite4428(int64_t handle, int offset, int length, const unsigned char *data);
/** Reads data with their protection bits, like rdwpb_4428. */
int ykPReadData4428(int64_t handle, int offset, int length, unsigned char *data);
/** Writes the data and protects it. */
int ykPWrite4428(int64_t handle, int offset, int length, const unsigned char *data);
/** Protects the bytes whose data equals the card's. */
int ykPWriteData4428(int64_t handle, int offset, int length, const unsigned char *data);
/** Presents the 2-byte security code. */
int ykVerifyPassword4428(int64_t handle, const unsigned char *password2);
/** Writes the 2 code bytes (max 2); returns the reader's status. */
int ykReadPassword4428(int64_t handle, unsigned char *password2);
/** Writes a new 2-byte security code. */
int ykChangePassword4428(int64_t handle, const unsigned char *password2);
/** @copydoc ykGetErrorCounter4442 */
int ykGetErrorCounter4428(int64_t handle, int32_t *counter);
/** AT24Cxx serial EEPROM. chipType (first here, unlike the other arguments'
 * order in the reader): 1 = 256 bytes, 2 = 512, 3 = 1024, 4 = 2048, 5 = 4096
 * (24C01A to 24C16 use 1 to 5); larger types (11, 6, 7, 8) give -21, other
 * types -8. */
int ykRead24CXX(int64_t handle, int chipType, int offset, int length, unsigned char *data);
/** @copydoc ykRead24CXX */
int ykWrite24CXX(int64_t handle, int chipType, int offset, int length, const unsigned char *data);
/** @} */

/** @defgroup main_peripherals PIN pad, LCD, voice and magnetic stripe
 * PIN pad, LCD, voice and magnetic stripe.
 *
 * Functions that wait for a person take a number of seconds s and wait up
 * to s + 0.5 seconds for the reader's answer; s = 0 waits as long as the
 * reader's current timeout (5.5 s after an open), neither longer nor
 * shorter. They give -3 without sending anything when the reader's port is
 * closed. Their output pointers are checked first: NULL gives -8 before the
 * reader is asked. PIN-entry results: -49 cancelled by the user, -50 timed
 * out, -51 no entry in progress, -52 entry not finished.
 * @{ */
/** Key downloads: key as hex text of 8, 16 or 24 bytes, or as bytes
 * (length 8, 16 or 24); anything else gives -8 and sends nothing. Work keys
 * go under master key 0. */
int ykKeyPadDownLoadMasterKey(int64_t handle, int index, const char *keyHex);
/** @copydoc ykKeyPadDownLoadMasterKey */
int ykKeyPadDownLoadMasterKeyAsc(int64_t handle, int index, int length, const unsigned char *key);
/** @copydoc ykKeyPadDownLoadMasterKey */
int ykKeyPadDownLoadWorkKey(int64_t handle, int index, const char *keyHex);
/** @copydoc ykKeyPadDownLoadMasterKey */
int ykKeyPadDownLoadWorkKeyAsc(int64_t handle, int index, int length, const unsigned char *key);
/** Makes a master key / work key pair the one PIN blocks are enciphered with. */
int ykKeyPadActiveKey(int64_t handle, int masterIndex, int workIndex);
/** PIN entry with a prompt (at most 255 bytes, else -48), waiting up to
 * seconds: the enciphered PIN block as upper-case hex text (max 511
 * characters); returns its length. -55 when the reader's answer is cut
 * short. */
int ykPassGetInput(int64_t handle, int seconds, int p2, int p3, const char *prompt, char *pinBlockHex);
/** PIN entry in the clear, waiting up to seconds: the PIN text (max 256
 * characters); returns its length; -49 when nothing was typed. */
int ykPassGetInputExt(int64_t handle, int seconds, int p2, int p3, char *pin);
/** Starts a PIN entry and returns at once; collect it with ykPassGet. text:
 * at most 255 bytes (else -48). */
int ykPassIn(int64_t handle, int p2, int p3, const char *text);
/** The entry started by ykPassIn (max 511 characters): the PIN, or the hex
 * text of the enciphered PIN block; returns its length. Unlike every other
 * function, the text is written also on failure: while the entry runs, -52
 * and one "*" per key pressed so far; otherwise what the call left (an
 * empty text at least). */
int ykPassGet(int64_t handle, char *pin);
/** Cancels the PIN entry under way. */
int ykPassCancel(int64_t handle);
/** Shows a UTF-8 text at a position of the LCD, drawn on the host from the
 * library's fonts (printable ASCII 8 x 16 pixels, GB2312 characters
 * 16 x 16). -46 for an empty text or a character outside ASCII and GB2312,
 * -48 when its glyphs exceed what the reader takes in one command; nothing
 * is sent then. */
int ykLcdDispInfo(int64_t handle, int row, int column, const char *message);
/** One of the reader's stored messages. */
int ykLcdDispFixedInfo(int64_t handle, int row, int column, int message);
/** Clears the display; value (low 8 bits) goes to the reader. */
int ykLcdClear(int64_t handle, int value);
/** Switches the display's backlight; value (low 8 bits) goes to the reader. */
int ykLcdCtlBackLight(int64_t handle, int value);
/** Voice prompt: value (low 8 bits) goes to the reader. */
int ykVoiceControl(int64_t handle, int value);
/** Waits up to seconds for a card swipe: "<TRACK1>t1</TRACK1><TRACK2>t2
 * </TRACK2><TRACK3>t3</TRACK3>" without spaces, each track the characters
 * the reader decoded, an empty track as adjacent tags (max 278 characters:
 * 79 + 40 + 107 track characters, 51 of tags, the NUL); returns 0. -12 for
 * an answer of the wrong size or with track lengths out of range, -59 for a
 * track holding a zero byte (nothing is written then). */
int ykReadMagCard(int64_t handle, int seconds, char *tracks);
/** @} */

/** @defgroup main_errors Result code messages
 * The English messages of all codes are listed on the page @ref result_codes.
 * @{ */
/** Message for a result code: Chinese (UTF-8) for language 0, English otherwise
 * (max 56 characters: a 56-byte buffer holds every message). */
void getErrDescription(int code, int language, char *text);
/** @} */

/** @defgroup main_utilities Hex text, DES and MAC
 * @{ */

/** Hexadecimal text of count bytes (max 2*count + 1 characters); 2*count, -8
 * when count is 0. */
int BinToHex(const unsigned char *data, char *text, int count);
/** Decodes the first length characters (the whole text when length is 0);
 * separators are skipped (max half the characters decoded, in bytes). Bytes
 * written, -12 for empty text, -8 when no byte results. */
int HexToBin(const char *text, unsigned char *data, int length);
/** DES / triple DES in ECB. mode 0: DES decrypt, 1: DES encrypt (8-byte key);
 * 0x10: 3DES decrypt, 0x11: 3DES encrypt (16- or 24-byte key).
 * dataLength must be a multiple of 8; out receives dataLength bytes (max). */
int ykEntrdes(unsigned char mode, const unsigned char *key, int keyLength,
              const unsigned char *data, int dataLength, unsigned char *out);
/** The same on hexadecimal text (max the data text's length + 1 characters);
 * returns the length of the result text. */
int ykEntrdes_HEX(unsigned char mode, const char *key, const char *data, char *out);
/** Present for interface completeness: computes nothing, writes nothing, returns 0. */
int ykCalMac(unsigned char mode, const unsigned char *key, int keyLength,
             const unsigned char *data, int dataLength, unsigned char *mac);
/** @copydoc ykCalMac */
int ykCalMac_HEX(unsigned char mode, const char *key, const char *data, char *mac);
/** @} */
/** @} */

/* ---------------------------------------------------------------------- */
/* VERS_1.3: identity card, QR code, card applications                     */
/* ---------------------------------------------------------------------- */
/** @defgroup vers_1_3 VERS_1.3: identity card, QR code, card applications
 * Exported under the symbol version VERS_1.3.
 * @{ */

/** @defgroup idcard Identity card
 * Identity card. These work on the reader of the last successful ykDevOpen
 * (-11 when there is none). Usual order: ykIDCardOpen once, then per card
 * ykIDCardClearData, ykIDCardRequest, ykIDCardSelect, ykIDCardRead and the
 * queries.
 * @{ */
/** Return 0 and do nothing else. */
int ykIDCardOpen(void);
/** @copydoc ykIDCardOpen */
int ykIDCardClose(void);
/** Find and select the card; the module's result. */
int ykIDCardRequest(void);
/** @copydoc ykIDCardRequest */
int ykIDCardSelect(void);
/** Reads the card and decodes it into the card store; 0 or a negative code
 * (-63 for a module answer that does not add up). A failed read leaves the
 * store holding the previous card. */
int ykIDCardRead(void);
/** Empties every field of the store except the card type; returns 0. */
int ykIDCardClearData(void);
/** Physical identifier of the card on the contactless seat, as hex text
 * with its NUL (max 21 characters): returns the text length. When the card's
 * status word does not begin with 90, the length of its whole hex answer is
 * returned and uid is not written. The card is powered down again in every
 * case once its reset succeeded. -8 for NULL, before the card is touched. */
int ykIDCardPhysicalUid(char *uid);
/** Fields of the last card read. The texts belong to the library: never free
 * them; each stays valid until the next ykIDCardRead or ykIDCardClearData.
 * Name, address, department, pass and police numbers are upper-case hex of
 * the card's 16-bit little-endian characters; the others are ASCII. */
const char *ykIDCardQueryName(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQuerySex(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryNation(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryBirth(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryAddress(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryNumber(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryDepartment(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryExpireDay(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryPassNumber(void);
/** @copydoc ykIDCardQueryName */
const char *ykIDCardQueryPoliceNumber(void);
/** The type letter of the card: "I" foreigner permanent-residence card, "J"
 * residence permit, anything else resident card. */
const char *ykIDCardQueryCertType(void);
/** Always "": photos are not kept. */
const char *ykIDCardQueryPic(void);
/** Not offered: return -23 at once; arguments are ignored, nothing is written. */
int ykIDCardReadSamA(char *samId);
/** @copydoc ykIDCardReadSamA */
int ykIDCardReadNoSame(void);
/** @copydoc ykIDCardReadSamA */
int ykIDCardReadAll(void);
/** @copydoc ykIDCardReadSamA */
int ykIDCardReadAllNoSame(void);
/** @copydoc ykIDCardReadSamA */
int ykIDCardReadAppendMsg(char *message);
/** @copydoc ykIDCardReadSamA */
int ykIDCardQueryFingerprintFile(const char *path);
/** @copydoc ykIDCardReadSamA */
int iReadIDCard(void);
/** Not offered: return 0 at once; arguments are ignored, nothing is written. */
int ykIDCardQueryPhotoFile(const char *path);
/** @copydoc ykIDCardQueryPhotoFile */
int ykIDCardGetErrorText(int code, char *text);
/** Not offered: do nothing (nothing is written). */
void iGetPhotobuf(unsigned char *buffer, int *length);
/** @copydoc iGetPhotobuf */
void iGetPhotobufbmp(unsigned char *buffer, int *length);
/** @copydoc iGetPhotobuf */
void iGetPhotobufjpg(unsigned char *buffer, int *length);
/** @copydoc iGetPhotobuf */
void iGetPhotobuffilebmp(const char *path);
/** @copydoc iGetPhotobuf */
void iGetPhotobuffilejpg(const char *path);
/** @} */

/** @defgroup qrcode QR-code module
 * QR-code module of the reader of the last successful ykDevOpen (-11 when
 * that reader is closed, even if others are open). Numbers are passed on
 * unchanged.
 * @{ */
/** Waits for a scan: the code's bytes (max 7089); returns their count. The
 * reader gets the low 8 bits of seconds; 1 to 254 wait seconds + 2.5 s, 255
 * waits 255.5 s, 0 waits as long as the reader's current timeout. NULL code
 * gives -8 before the scan starts. */
int ykQRCodeOprate(int seconds, unsigned char *code);
/** Show a code / send a transfer block of length bytes (-8 for a negative
 * length). */
int ykQRCodeShow(int p1, int length, const unsigned char *data);
/** @copydoc ykQRCodeShow */
int ykQRCodeSendTrans(int p1, int length, const unsigned char *data);
/** Ends a transfer of blocks sent with ykQRCodeSendTrans. */
int ykQRCodeEndTrans(void);
/** Voice tip of the module. */
int ykQRCodeSendVoctips(int value);
/** Voice-tip setting of the module. */
int ykQRCodeSetVoctips(int value);
/** LED setting of the module. */
int ykQRCodeSetLed(int value);
/** Data Matrix reading setting of the module. */
int ykQRCodeSetDMable(int value);
/** Bar-code reading setting of the module. */
int ykQRCodeSetBarCode(int value);
/** QR-code reading setting of the module. */
int ykQRCodeSetQRable(int value);
/** @} */

/** @defgroup card_apps Card applications
 * Card applications, read in one call through the contact-card functions
 * above (so on every reader those work on). NULL outputs give -8 before the
 * card is touched. Card answers with an unexpected status word give -69;
 * transport failures are returned as they are. After a failure the outputs
 * keep what was read before it, and the card stays powered.
 * @{ */
/** Social-security card in slot 0: card number (raw bytes, no NUL; max 254),
 * social-security number (raw, no NUL; max 18), holder name as stored on
 * the card (GB2312) with a NUL (max 29), sex digit as a number (set to 0
 * first). The caller clears the first two buffers. Returns 0. */
int ykReadSSCardInfo(int64_t handle, char *cardNumber, char *ssNumber, char *name, int *sex);
/** The same for every generation: the card in slot 0, else slot 1;
 * third-generation cards are first authenticated with the security module
 * in slot 2. The name comes as upper-case hex text of its bytes (max 57
 * characters). -58 when the module's terminal does not belong to the
 * card's region, -13 when the module gives no cryptogram. */
int ykReadSSCardInfo2(int64_t handle, char *cardNumber, char *ssNumber, char *name, int *sex);
/** Health card in slot 1: ten fields, each followed by "|", written without
 * a NUL (the caller clears the buffer; max 3090 characters). Returns the
 * number of characters. */
int ykReadJKCardInfo(int64_t handle, char *text);
/** Account number of a PBOC bank card in the contact seat (slot 1 when slot
 * 0 cannot be reset): the digits with a NUL (max 20 characters); returns
 * the digit count, -68 when the card shows no number. */
int SIReaderBankCard(int64_t handle, char *number);
/** @} */

/* --- Legacy-style yk_ic_, ic_KeyPad and sxsmk_ functions (begin) --- */
/** @defgroup legacy_style Legacy-style yk_ic_, ic_KeyPad and sxsmk_ functions
 * The frame of the VERS_1.0 legacy family (@ref legacy_frame): -11 for an
 * unknown handle, a YKDP reader runs its own entry of the same name, numeric
 * arguments count by their low 16 bits, 0 on success, outputs written only
 * on success.
 * @{ */
/** As ic_init, ic_exit and dv_beep. */
int64_t yk_ic_init(int port, int baud);
/** @copydoc yk_ic_init */
int yk_ic_exit(int64_t handle);
/** @copydoc yk_ic_init */
int yk_ic_beep(int64_t handle, int duration);
/** Activates a Mifare card; its serial number as a number (first 4 bytes,
 * least significant first). */
int yk_ic_Card(int64_t handle, int mode, uint64_t *number);
/** Authenticates a sector with the loaded key: modes 0 to 3 key A, 4 and
 * above key B. yk_ic_LoadKey loads a 6-byte key for the same choice. */
int yk_ic_Authentication(int64_t handle, int mode, int sector);
/** @copydoc yk_ic_Authentication */
int yk_ic_LoadKey(int64_t handle, int mode, int sector, const unsigned char *key);
/** One 16-byte block (max 16 bytes out). */
int yk_ic_ReadMifare(int64_t handle, int block, unsigned char *data);
/** @copydoc yk_ic_ReadMifare */
int yk_ic_WriteMifare(int64_t handle, int block, const unsigned char *data);
/** Display: clear; fixed message by number; text at a row and column. */
int yk_ic_LcdClrScrn(int64_t handle, int value);
/** @copydoc yk_ic_LcdClrScrn */
int yk_ic_ShowInfo(int64_t handle, int number);
/** @copydoc yk_ic_LcdClrScrn */
int yk_ic_DispInfo(int64_t handle, int row, int column, const char *text);
/** PIN pad key download: kind 0 master key, 1 work key 0, any other work
 * key 1 (all under master key 0). */
int yk_ic_InstallKbKey(int64_t handle, int kind, int length, const unsigned char *key);
/** Device memory (max length bytes out). */
int yk_ic_ReadDevice(int64_t handle, int offset, int length, unsigned char *data);
/** @copydoc yk_ic_ReadDevice */
int yk_ic_WriteDevice(int64_t handle, int offset, int length, const unsigned char *data);
/** PIN entry in the clear: start with key index; collect (text max 511
 * characters, its length into *length); cancel. */
int yk_ic_PassIn(int64_t handle, int index);
/** @copydoc yk_ic_PassIn */
int yk_ic_PassGet(int64_t handle, uint8_t *length, char *pin);
/** @copydoc yk_ic_PassIn */
int yk_ic_PassCancel(int64_t handle);
/** Enciphered PIN in one call: YKDP readers take the key and answer the PIN
 * block; other readers wait value seconds for a PIN typed in the clear.
 * out: max 255 bytes, their count into *outLength. */
int yk_ic_GetEnPass(int64_t handle, int value, int length, const unsigned char *key,
                    uint8_t *outLength, unsigned char *out);
/** Enciphered PIN entry under key index and key bytes; yk_ic_EPassGet
 * collects the PIN block (max 255 bytes, count into *length). */
int yk_ic_EPassIn(int64_t handle, int index, int length, const unsigned char *key);
/** @copydoc yk_ic_EPassIn */
int yk_ic_EPassGet(int64_t handle, uint8_t *length, unsigned char *block);
/** MAC over data (max 255 bytes out); YKDP readers only, others -23. */
int yk_ic_CreatMacData(int64_t handle, int length, const unsigned char *data, unsigned char *mac);
/** As ykKeyPadDownLoadMasterKeyAsc, ykKeyPadDownLoadMasterKey,
 * ykKeyPadDownLoadWorkKeyAsc, ykKeyPadDownLoadWorkKey, ykKeyPadActiveKey. */
int ic_KeyPadDownLoadMasterKeyAsc(int64_t handle, int index, int length, const unsigned char *key);
/** @copydoc ic_KeyPadDownLoadMasterKeyAsc */
int ic_KeyPadDownLoadMasterKey(int64_t handle, int index, const char *keyHex);
/** @copydoc ic_KeyPadDownLoadMasterKeyAsc */
int ic_KeyPadDownLoadWorkkeyAsc(int64_t handle, int index, int length, const unsigned char *key);
/** @copydoc ic_KeyPadDownLoadMasterKeyAsc */
int ic_KeyPadDownLoadWorkkey(int64_t handle, int index, const char *keyHex);
/** @copydoc ic_KeyPadDownLoadMasterKeyAsc */
int ic_KeyPadActiveKey(int64_t handle, int masterIndex, int workIndex);
/** Contact reset: slot 0 the user seat, 5 the reader's slot 1, any other
 * slot s the reader's slot s + 1. ATR: max 33 bytes, count into *length. */
int sxsmk_reset(int64_t handle, int slot, int option, int16_t *length, unsigned char *atr);
/** PIN entry with a prompt, written with its NUL: YKDP readers the PIN
 * block as hex text (max 511 characters), others the PIN (max 256). */
int sxsmk_getkey(int64_t handle, int mode, int seconds, int p2, int p3, const char *prompt, char *out);
/** Cipher step of the PIN pad (max 255 bytes out, count into *outLength);
 * YKDP readers only, others -23. */
int sxsmk_getDes(int64_t handle, int p1, int p2, int p3, int length, const unsigned char *data,
                 int16_t *outLength, unsigned char *out);
/** @} */
/* --- Legacy-style functions (end) --- */
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* YKREADER_H */
