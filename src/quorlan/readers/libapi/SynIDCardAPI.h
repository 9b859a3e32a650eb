#pragma once
// The ID-card reader library libSynIDCardAPI.so, loaded by name from the program folder. Texts are
// single-byte (GBK) and NUL-ended; results are 0 for success, otherwise a result code.

extern "C" {
// The port of the first reader found; 0 when none.
int Syn_FindReader();
int Syn_OpenPort(int port);
int Syn_ClosePort(int port);
// Return formats of the card's fields.
int Syn_SetSexType(int type);
int Syn_SetNationType(int type);
int Syn_SetBornType(int type);
int Syn_SetUserLifeBType(int type);
int Syn_SetUserLifeEType(int type, int option);
int Syn_SetPhotoPath(int option, const char *path);
int Syn_SetPhotoType(int type);
int Syn_SetPhotoName(int type);
// Card search and selection: buffers of 4 and 8 bytes.
int Syn_StartFindIDCard(int port, unsigned char *manageId, int ifOpen);
int Syn_SelectIDCard(int port, unsigned char *serial, int ifOpen);
// Fills the 547-byte card record and writes the photo file named in it.
int Syn_ReadMsg(int port, int ifOpen, void *record);
// The identity of the security module as NUL-ended text in a 201-byte buffer.
int Syn_GetSAMIDToStr(int port, char *samId, int ifOpen);
}

using Syn_FindReader_t = int (*)();
using Syn_Port_t = int (*)(int);
using Syn_SetType_t = int (*)(int);
using Syn_SetUserLifeEType_t = int (*)(int, int);
using Syn_SetPhotoPath_t = int (*)(int, const char *);
using Syn_Find_t = int (*)(int, unsigned char *, int);
using Syn_ReadMsg_t = int (*)(int, int, void *);
using Syn_GetSAMIDToStr_t = int (*)(int, char *, int);
