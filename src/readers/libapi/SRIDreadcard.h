/*
 * libSRIDreadcard.so: the SR ID-card reader library (reader kind 1, and Tessavo's reader) as Quorlan
 * and Tessavo call it. Both are linked against it at build time and find it beside themselves. A
 * vendor's Linux build must export these functions with the plain C calling convention and exactly
 * these widths; out-parameters must not be written past the sizes given here.
 * Texts are single-byte (GBK) and NUL-ended.
 */
#ifndef QUORLAN_SRIDREADCARD_H
#define QUORLAN_SRIDREADCARD_H

#include <stdint.h>

#define SR_DEVICE_ID_SIZE 118    /* the buffer of getDeviceInfo, its NUL included */
#define SR_CARD_BUFFER_SIZE 3638 /* the card buffer of readCard */

#ifdef __cplusplus
extern "C" {
#endif

/* Fills a buffer of SR_DEVICE_ID_SIZE bytes with the device id; 0 on success, otherwise a result code. */
int32_t getDeviceInfo(char *deviceId);
/* Fills a card buffer of SR_CARD_BUFFER_SIZE bytes (mode 15); 0 on success, otherwise a result code.
 * Fields (offset, width; single-byte text ended by a NUL inside the field or by its width): address
 * 0, 1024; issuing authority 1024, 256; not read 1280, 1024; birth date 2304, 30; ID number 2334, 20;
 * nation 2354, 50; name 2404, 100; validity period 2504, 50; sex 2554, 10; not read 2564, 1074.
 * The card's photo is left as "zp.wlt" in the current folder. */
int32_t readCard(char *cardBuffer, int32_t mode);
/* Points the library at its servers. */
int32_t setTheServer(const char *address, int32_t port, const char *secondHost, int32_t secondPort);

#ifdef __cplusplus
}
#endif

#endif /* QUORLAN_SRIDREADCARD_H */
