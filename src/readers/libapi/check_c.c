/* Compiled as C99 only to check that the reader libraries' headers are plain C and that each
 * function's declaration matches the pointer type the callers look it up as. */
#include "SRIDreadcard.h"
#include "SynIDCardAPI.h"
#include "WltRS.h"
#include "dcrf32.h"

/* Each typedef declares an array of size 1 when its condition holds and -1, which fails to
   compile, when it does not. */
typedef char check_block_hex_size[DCRF32_BLOCK_HEX_SIZE == 33 ? 1 : -1];
typedef char check_serial_width[sizeof(uint32_t) == 4 ? 1 : -1];
/* The card record's size must equal the offset of its last field, the photo file name at 292, plus
   that field's 255 bytes; the SR card buffer is checked the same way against its last 1074 bytes
   at 2564. */
typedef char check_record_size[SYN_CARD_RECORD_SIZE == 292 + 255 ? 1 : -1];
typedef char check_card_buffer_size[SR_CARD_BUFFER_SIZE == 2564 + 1074 ? 1 : -1];

void quorlan_reader_headers_check(void);
void quorlan_reader_headers_check(void)
{
    /* Each initialisation compiles only if the library's declaration matches the pointer type, so
       a header that changes a width or an argument fails here. */
    dc_init_t init = dc_init;
    dc_exit_t exitDevice = dc_exit;
    dc_reset_t reset = dc_reset;
    dc_card_t card = dc_card;
    dc_load_key_hex_t loadKey = dc_load_key_hex;
    dc_authentication_t authenticate = dc_authentication;
    dc_read_hex_t readHex = dc_read_hex;
    dc_write_hex_t writeHex = dc_write_hex;
    dc_beep_t beep = dc_beep;
    Syn_FindReader_t findReader = Syn_FindReader;
    Syn_Port_t openPort = Syn_OpenPort;
    Syn_Port_t closePort = Syn_ClosePort;
    Syn_SetType_t setType = Syn_SetSexType;
    Syn_SetUserLifeEType_t setLifeEnd = Syn_SetUserLifeEType;
    Syn_SetPhotoPath_t setPhotoPath = Syn_SetPhotoPath;
    Syn_Find_t startFind = Syn_StartFindIDCard;
    Syn_Find_t select = Syn_SelectIDCard;
    Syn_ReadMsg_t readMsg = Syn_ReadMsg;
    Syn_GetSAMIDToStr_t samId = Syn_GetSAMIDToStr;
    /* The SR and photo-decoder functions have no pointer typedefs and are checked against types
       written out here. */
    int32_t (*deviceInfo)(char *) = getDeviceInfo;
    int32_t (*read)(char *, int32_t) = readCard;
    int32_t (*server)(const char *, int32_t, const char *, int32_t) = setTheServer;
    int32_t (*bmp)(const char *, int32_t) = GetBmp;
    (void)init, (void)exitDevice, (void)reset, (void)card, (void)loadKey, (void)authenticate;
    (void)readHex, (void)writeHex, (void)beep, (void)findReader, (void)openPort, (void)closePort;
    (void)setType, (void)setLifeEnd, (void)setPhotoPath, (void)startFind, (void)select, (void)readMsg;
    (void)samId, (void)deviceInfo, (void)read, (void)server, (void)bmp;
}
