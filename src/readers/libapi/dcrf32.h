/*
 * libdcrf32.so: the RF card-reader library (Mifare Classic 1K one-card reader) as Quorlan calls it.
 * Quorlan loads it by this name from its program folder and looks the entry points up by name. A
 * vendor's Linux build must export these functions with the plain C calling convention and exactly
 * these widths; out-parameters must not be written past the sizes given here.
 * Statuses are 16-bit; only 0 (success) carries a meaning for the callers.
 */
#ifndef QUORLAN_DCRF32_H
#define QUORLAN_DCRF32_H

#include <stdint.h>

/* The buffer of dc_read_hex: 32 hexadecimal digits and a NUL. */
#define DCRF32_BLOCK_HEX_SIZE 33

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the reader on a port at a baud rate; a device handle, negative on failure. */
int32_t dc_init(int16_t port, int32_t baud);
/* Closes the device. */
int16_t dc_exit(int32_t icdev);
/* Resets the RF field for msec milliseconds. */
int16_t dc_reset(int32_t icdev, uint16_t msec);
/* Selects the card in the field (mode 1: every card) and writes its serial number: 32 bits, not an
 * unsigned long. */
int16_t dc_card(int32_t icdev, uint8_t mode, uint32_t *serial);
/* Loads key A (mode 0) of a sector, given as 12 hexadecimal digits and a NUL. */
int16_t dc_load_key_hex(int32_t icdev, uint8_t mode, uint8_t sector, const char *key);
/* Authenticates a sector of the selected card with the loaded key A (mode 0). */
int16_t dc_authentication(int32_t icdev, uint8_t mode, uint8_t sector);
/* Reads a block as 32 hexadecimal digits and a NUL into a buffer of DCRF32_BLOCK_HEX_SIZE bytes. */
int16_t dc_read_hex(int32_t icdev, uint8_t block, char *hex);
/* Writes a block given as 32 hexadecimal digits ended by a NUL. */
int16_t dc_write_hex(int32_t icdev, uint8_t block, const char *hex);
/* Sounds the reader for msec (units of 10 ms). */
int16_t dc_beep(int32_t icdev, uint16_t msec);

typedef int32_t (*dc_init_t)(int16_t, int32_t);
typedef int16_t (*dc_exit_t)(int32_t);
typedef int16_t (*dc_reset_t)(int32_t, uint16_t);
typedef int16_t (*dc_card_t)(int32_t, uint8_t, uint32_t *);
typedef int16_t (*dc_load_key_hex_t)(int32_t, uint8_t, uint8_t, const char *);
typedef int16_t (*dc_authentication_t)(int32_t, uint8_t, uint8_t);
typedef int16_t (*dc_read_hex_t)(int32_t, uint8_t, char *);
typedef int16_t (*dc_write_hex_t)(int32_t, uint8_t, const char *);
typedef int16_t (*dc_beep_t)(int32_t, uint16_t);

#ifdef __cplusplus
}
#endif

#endif /* QUORLAN_DCRF32_H */
