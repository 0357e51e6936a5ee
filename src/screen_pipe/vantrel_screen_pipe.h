/* The five exports of vantrel_screen_pipe: overlapped named-pipe client I/O for the pipe worker of
 * the screen-share agent bridge, each call writing the Win32 error of that very call (0 on
 * success) to the caller's error slot. The library keeps no state and allocates nothing: every
 * pointer is the caller's and stays valid while the system may use it. Bound by name. */
#ifndef VANTREL_SCREEN_PIPE_H
#define VANTREL_SCREEN_PIPE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VANTREL_SCREEN_PIPE_ABI_VERSION 1u

/* The Win32 results the pipe worker tells apart, as the system gives them. */
#define VANTREL_PIPE_ERROR_FILE_NOT_FOUND 2u
#define VANTREL_PIPE_ERROR_PIPE_BUSY 231u
#define VANTREL_PIPE_ERROR_OPERATION_ABORTED 995u
#define VANTREL_PIPE_ERROR_IO_INCOMPLETE 996u
#define VANTREL_PIPE_ERROR_IO_PENDING 997u

/* A handle is a pointer-sized integer, -1 for none; `overlapped` is the caller's OVERLAPPED. */
typedef uint32_t (*VantrelScreenPipeAbiFunction)(void);
typedef intptr_t (*VantrelScreenPipeOpenFunction)(const uint16_t *path, uint32_t *error);
typedef int32_t (*VantrelScreenPipeReadFunction)(intptr_t handle, uint8_t *buffer, uint32_t count, uint32_t *read,
                                                 void *overlapped, uint32_t *error);
typedef int32_t (*VantrelScreenPipeWriteFunction)(intptr_t handle, const uint8_t *buffer, uint32_t count,
                                                  uint32_t *written, void *overlapped, uint32_t *error);
typedef int32_t (*VantrelScreenPipeResultFunction)(intptr_t handle, void *overlapped, uint32_t *transferred,
                                                   int32_t wait, uint32_t *error);

#ifdef __cplusplus
}
#endif

#endif
