/*
 * libSynIDCardAPI.so: the ID-card reader library of reader kind 0 as Quorlan calls it. Quorlan loads it
 * by this name from its program folder and looks the entry points up by name. A vendor's Linux build
 * must export these functions with the plain C calling convention and exactly these widths;
 * out-parameters must not be written past the sizes given here.
 * Texts are single-byte (GBK) and NUL-ended; results are 0 for success, otherwise a result code.
 */
#ifndef QUORLAN_SYNIDCARDAPI_H
#define QUORLAN_SYNIDCARDAPI_H

#include <stdint.h>

#define SYN_MANAGE_ID_SIZE 4     /* the buffer of Syn_StartFindIDCard */
#define SYN_CARD_SERIAL_SIZE 8   /* the buffer of Syn_SelectIDCard */
#define SYN_CARD_RECORD_SIZE 547 /* the card record of Syn_ReadMsg */
#define SYN_SAM_ID_SIZE 201      /* the buffer of Syn_GetSAMIDToStr, its NUL included */

#ifdef __cplusplus
extern "C" {
#endif

/* The port of the first reader found; 0 when none. */
int32_t Syn_FindReader(void);
int32_t Syn_OpenPort(int32_t port);
int32_t Syn_ClosePort(int32_t port);
/* Return formats of the card's fields. */
int32_t Syn_SetSexType(int32_t type);
int32_t Syn_SetNationType(int32_t type);
int32_t Syn_SetBornType(int32_t type);
int32_t Syn_SetUserLifeBType(int32_t type);
int32_t Syn_SetUserLifeEType(int32_t type, int32_t option);
int32_t Syn_SetPhotoPath(int32_t option, const char *path);
int32_t Syn_SetPhotoType(int32_t type);
int32_t Syn_SetPhotoName(int32_t type);
/* Card search and selection: buffers of SYN_MANAGE_ID_SIZE and SYN_CARD_SERIAL_SIZE bytes. */
int32_t Syn_StartFindIDCard(int32_t port, unsigned char *manageId, int32_t ifOpen);
int32_t Syn_SelectIDCard(int32_t port, unsigned char *serial, int32_t ifOpen);
/* Fills the card record of SYN_CARD_RECORD_SIZE bytes and writes the photo file named in it. Fields
 * (offset, width; single-byte text ended by a NUL inside the field or by its width): name 0, 32;
 * sex 32, 6; nation 38, 20; birth date 58, 18; address 76, 72; ID number 148, 38; issuing authority
 * 186, 32; start of validity 218, 18; end of validity 236, 18; not read 254, 38; photo file name 292,
 * 255. */
int32_t Syn_ReadMsg(int32_t port, int32_t ifOpen, void *record);
/* The identity of the security module as NUL-ended text in a buffer of SYN_SAM_ID_SIZE bytes. */
int32_t Syn_GetSAMIDToStr(int32_t port, char *samId, int32_t ifOpen);

typedef int32_t (*Syn_FindReader_t)(void);
typedef int32_t (*Syn_Port_t)(int32_t);
typedef int32_t (*Syn_SetType_t)(int32_t);
typedef int32_t (*Syn_SetUserLifeEType_t)(int32_t, int32_t);
typedef int32_t (*Syn_SetPhotoPath_t)(int32_t, const char *);
typedef int32_t (*Syn_Find_t)(int32_t, unsigned char *, int32_t);
typedef int32_t (*Syn_ReadMsg_t)(int32_t, int32_t, void *);
typedef int32_t (*Syn_GetSAMIDToStr_t)(int32_t, char *, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* QUORLAN_SYNIDCARDAPI_H */
