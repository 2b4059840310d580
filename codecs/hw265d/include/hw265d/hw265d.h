/* hw265d: an H.265 decoder with the calls and records of the HiSilicon decoder library. Each
 * IHW265D_DecodeAU takes one whole Annex B access unit; a picture stays in the decoder's own memory
 * and is described by the output record until the next call. */
#ifndef HW265D_HW265D_H
#define HW265D_HW265D_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the calls. */
#define IHW265D_OK 0
#define IHW265D_ERR_PARAMETER (-1) /* a null pointer or an unusable creation record */
#define IHW265D_ERR_MEMORY (-2)    /* the allocation function gave nothing */
#define IHW265D_ERR_DECODER (-3)   /* no H.265 decoder could be opened */

/* decodeStatus of the output record. The caller may preset IHW265D_STATUS_NONE: a call refused for
 * its arguments leaves it untouched. */
#define IHW265D_STATUS_PICTURE 0    /* a picture is ready, described by the output record */
#define IHW265D_STATUS_NO_PICTURE 1 /* the unit was taken but shows nothing (parameter sets only) */
#define IHW265D_STATUS_NONE 2
#define IHW265D_STATUS_ERROR 3 /* the unit could not be decoded, or its picture is not 8-bit 4:2:0 */

/* frameType of the output record. */
#define IHW265D_FRAME_UNKNOWN 0
#define IHW265D_FRAME_I 1
#define IHW265D_FRAME_P 2
#define IHW265D_FRAME_B 3

/* The decoder's own memory comes from these. */
typedef void* (*IHW265D_AllocFn)(unsigned int channel, unsigned int size);
typedef void (*IHW265D_ReleaseFn)(unsigned int channel, void* block);
/* level: 0 error, 1 warning, 2 information. */
typedef void (*IHW265D_LogFn)(unsigned int channel, int level, const char* format, ...);

typedef struct {
  unsigned int channel;
  unsigned int maxWidth; /* the largest picture the caller expects; pictures are described at their */
  unsigned int maxHeight; /* own size whatever these say, so the caller bounds its copy */
  unsigned int referenceFrames;
  unsigned int reserved[2]; /* 0 */
  IHW265D_AllocFn allocate; /* required */
  IHW265D_ReleaseFn release; /* required */
  IHW265D_LogFn log; /* may be null */
} IHW265D_CreateParams;

typedef struct {
  const unsigned char* stream;
  unsigned int length;
  unsigned long long timeStamp; /* handed back in the output record */
  int decodeMode; /* 0: the stream holds one whole access unit */
} IHW265D_Input;

typedef struct {
  unsigned int channel;
  unsigned int bytesConsumed;
  unsigned long long timeStamp;
  int frameType;
  int decodeStatus;
  unsigned int width;
  unsigned int height;
  unsigned int yStride;
  unsigned int uvStride;
  const unsigned char* y; /* height rows of yStride bytes */
  const unsigned char* u; /* height / 2 rows of uvStride bytes */
  const unsigned char* v;
} IHW265D_Output;

int IHW265D_Create(void** handle, const IHW265D_CreateParams* params);
int IHW265D_DecodeAU(void* handle, const IHW265D_Input* input, IHW265D_Output* output);
int IHW265D_Delete(void* handle);

#ifdef __cplusplus
}
#endif

#endif
