/*
 * libWltRS.so: the photo decoder of the SR reader as Quorlan and Tessavo call it (linked at build time,
 * found beside them). A vendor's Linux build must export this function with the plain C calling
 * convention and exactly these widths.
 */
#ifndef QUORLAN_WLTRS_H
#define QUORLAN_WLTRS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes a ".wlt" photo (mode 2) into a BMP file of the same name with ".bmp"; 1 on success. */
int32_t GetBmp(const char *wltPath, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* QUORLAN_WLTRS_H */
