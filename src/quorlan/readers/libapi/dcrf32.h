#pragma once
// The RF card-reader library libdcrf32.so (Mifare one-card reader), loaded by name from the program
// folder. Statuses are 16-bit; only 0 (success) carries a meaning for the callers.

#include <cstdint>

extern "C" {
// Opens the reader on a port at a baud rate; a device handle, negative on failure.
int32_t dc_init(int16_t port, int32_t baud);
// Closes the device.
int16_t dc_exit(int32_t icdev);
// Resets the RF field for msec milliseconds.
int16_t dc_reset(int32_t icdev, uint16_t msec);
// Selects the card in the field (mode 1: every card) and gives its serial number.
int16_t dc_card(int32_t icdev, uint8_t mode, uint32_t *serial);
// Loads key A (mode 0) of a sector, given as 12 hexadecimal digits.
int16_t dc_load_key_hex(int32_t icdev, uint8_t mode, uint8_t sector, const char *key);
// Authenticates a sector of the selected card with the loaded key A (mode 0).
int16_t dc_authentication(int32_t icdev, uint8_t mode, uint8_t sector);
// Reads a block as 32 hexadecimal digits and a NUL into a buffer of 33 bytes.
int16_t dc_read_hex(int32_t icdev, uint8_t block, char *hex);
// Writes a block given as 32 hexadecimal digits ended by a NUL.
int16_t dc_write_hex(int32_t icdev, uint8_t block, const char *hex);
// Sounds the reader for msec (units of 10 ms).
int16_t dc_beep(int32_t icdev, uint16_t msec);
}

using dc_init_t = int32_t (*)(int16_t, int32_t);
using dc_exit_t = int16_t (*)(int32_t);
using dc_reset_t = int16_t (*)(int32_t, uint16_t);
using dc_card_t = int16_t (*)(int32_t, uint8_t, uint32_t *);
using dc_load_key_hex_t = int16_t (*)(int32_t, uint8_t, uint8_t, const char *);
using dc_authentication_t = int16_t (*)(int32_t, uint8_t, uint8_t);
using dc_read_hex_t = int16_t (*)(int32_t, uint8_t, char *);
using dc_write_hex_t = int16_t (*)(int32_t, uint8_t, const char *);
using dc_beep_t = int16_t (*)(int32_t, uint16_t);
