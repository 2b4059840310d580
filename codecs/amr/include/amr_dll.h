/* lib_amr_dll: AMR-NB (3GPP TS 26.090) in the storage format of RFC 4867 section 5: one header byte
 * (frame type in bits 3..6, quality bit 2) followed by the speech bits, 32 bytes at 12.2 kbit/s. */
#ifndef AMR_DLL_AMR_DLL_H
#define AMR_DLL_AMR_DLL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Samples in one 20 ms frame at 8000 Hz. */
#define AMR_FRAME_SAMPLES 160
/* The longest storage-format frame (12.2 kbit/s). A frame handed to AMR_Decode_Frame is read up to
 * the length its header names, at most this many bytes, so callers pad short input to it. */
#define AMR_MAX_FRAME_BYTES 32

/* *handle gets a decoder, or null when none could be made. Returns 0 on success. */
int AMR_Decode_Init(void** handle);
/* Decodes one frame into 160 samples; bad_frame nonzero asks for concealment instead. A null
 * handle or frame gives silence. */
void AMR_Decode_Frame(void* handle, const unsigned char* frame, short* samples, int bad_frame);
void AMR_Decode_Exit(void** handle);

/* dtx nonzero lets the encoder send silence-descriptor and no-data frames. Returns 0 on success. */
int AMR_Encode_Init(void** handle, int dtx);
/* Encodes 160 samples at mode (0..7, 7 = 12.2 kbit/s) into out (room for AMR_MAX_FRAME_BYTES);
 * force_speech nonzero keeps DTX from replacing this frame. Returns the bytes written, 0 on a
 * null handle or a mode out of range. */
int AMR_Encode_Frame(void* handle, const short* samples, unsigned char* out, int mode, int force_speech);
void AMR_Encode_Exit(void** handle);

#ifdef __cplusplus
}
#endif

#endif
