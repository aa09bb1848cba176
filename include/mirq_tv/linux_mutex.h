/**
 * @file
 * @brief The Linux mutex object of the shared frame block protocol, for programs that make or
 * open it themselves.
 *
 * The Linux mutex object of the shared frame block protocol (mirq_tv/protocol.h), for programs
 * that make or open it themselves rather than through the client library. Linux only; it needs
 * <pthread.h>, which is why it is not part of protocol.h.
 */
#ifndef MIRQ_TV_LINUX_MUTEX_H
#define MIRQ_TV_LINUX_MUTEX_H

#include "mirq_tv/protocol.h"

#if defined(__linux__)
#include <pthread.h>

/** The mutex object `"/tvmutex.<name>"`: a robust, process-shared pthread mutex, followed by the
 * word `ready` that its creator raises once the mutex is initialised.
 *
 * Create or open, as the host does it and as every client must:
 *   1. shm_open(O_RDWR | O_CREAT | O_EXCL, 0600). On success this process is the creator:
 *      ftruncate to sizeof(TvLinuxMutexObject), mmap it, pthread_mutex_init with
 *      PTHREAD_PROCESS_SHARED and PTHREAD_MUTEX_ROBUST, then store ready = 1 with release
 *      order. If any step fails, shm_unlink the name.
 *   2. On EEXIST: shm_open(O_RDWR). Wait (at most TV_LINUX_MUTEX_READY_WAIT_MS) until the
 *      object has its full size, mmap it, then wait (within the same bound) until `ready`
 *      reads non-zero with acquire order. An object that never becomes ready (its creator
 *      died half-way) is not used: the open fails, and whoever made the name removes it.
 *   3. If the name vanished between the two calls (ENOENT), start again at step 1.
 * A lock that returns EOWNERDEAD is held all the same: call pthread_mutex_consistent.
 * Any process of the user can shrink or overwrite the object: before each use check that it
 * still has sizeof(TvLinuxMutexObject) bytes and that the mutex's kind is the one that
 * pthread_mutex_init with the attributes above gives, since the C library may abort on others.
 * The client library and the host take and give back this mutex with calls of their own on the
 * C library's robust-mutex protocol (the lock word, the thread's robust list), so that every
 * access can be guarded; a program's pthread calls on the same object work with them as with
 * each other. */
typedef struct TvLinuxMutexObject {
    pthread_mutex_t mutex; /**< robust and process-shared; guards the block's pixels and frames */
    uint32_t ready;        /**< non-zero once the creator has initialised the mutex */
} TvLinuxMutexObject;

/** The longest wait, in milliseconds, for an object that another process made to reach its full
 * size and become ready. */
#define TV_LINUX_MUTEX_READY_WAIT_MS 2000u

#if defined(__x86_64__)
TV_STATIC_ASSERT(offsetof(TvLinuxMutexObject, ready) == 40, "ready at 40 on x86-64");
TV_STATIC_ASSERT(sizeof(TvLinuxMutexObject) == 48, "the mutex object has 48 bytes on x86-64");
#endif
#endif /* __linux__ */

#endif /* MIRQ_TV_LINUX_MUTEX_H */
