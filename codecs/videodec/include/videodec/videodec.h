/* videodec: one decoder for H.264 and H.265. Each call takes one whole Annex B access unit; the
 * codec is learnt from the parameter sets (an H.264 sequence parameter set or an H.265 video
 * parameter set) and a parameter set of the other codec switches over. Pictures are written into
 * the caller's buffer as contiguous Y, U, V planes (4:2:0, 8 bits).
 *
 * Callers import the three calls by ordinal. Each is exported under a name that carries its
 * ordinal: ordinal 1 closes, ordinal 2 decodes, ordinal 3 opens. */
#ifndef VIDEODEC_VIDEODEC_H
#define VIDEODEC_VIDEODEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The picture buffer handed to ordinal 2 holds this many bytes (1988 x 1088 in 4:2:0). A picture
 * whose planes would not fit is refused: nothing is written and the call returns 0. */
#define VIDEODEC_PICTURE_CAPACITY 3244416

/* Ordinal 3: open. mode: 1. Returns a handle, or null when no decoder could be made. */
void* videodec_ordinal_3(int mode);

/* Ordinal 2: decode one access unit. Returns nonzero when its picture was written into picture (Y
 * plane of *width x *height bytes, then U and V of (*width / 2) x (*height / 2) each); 0 when the
 * frame gave no picture (no parameter set seen yet, parameter sets only, bad data, a refused
 * picture); *width and *height are then left alone. */
int videodec_ordinal_2(void* handle, unsigned char* picture, int* width, int* height, const unsigned char* data,
                       int length);

/* Ordinal 1: close. */
void videodec_ordinal_1(void* handle);

#ifdef __cplusplus
}
#endif

#endif
