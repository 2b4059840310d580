/* h264dec: an H.264 decoder taking one whole Annex B access unit per call and writing its picture
 * into the caller's buffer as contiguous Y, U, V planes (4:2:0, 8 bits). */
#ifndef H264DEC_H264DEC_H
#define H264DEC_H264DEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The picture buffer handed to ffh264_decode holds this many bytes (1988 x 1088 in 4:2:0). A picture
 * whose planes would not fit is refused: nothing is written and the call returns 0. */
#define H264DEC_PICTURE_CAPACITY 3244416

/* reserved: 0. Returns a handle, or null when no decoder could be made. */
void* ffh264_open(int reserved);

/* Decodes one access unit. Returns nonzero when its picture was written into picture (Y plane of
 * *width x *height bytes, then U and V of (*width / 2) x (*height / 2) each); 0 when the frame gave
 * no picture (parameter sets only, bad data, a refused picture); *width and *height are then left
 * alone. */
int ffh264_decode(void* handle, unsigned char* picture, int* width, int* height, const unsigned char* data,
                  int length);

void ffh264_close(void* handle);

#ifdef __cplusplus
}
#endif

#endif
