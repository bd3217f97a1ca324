#ifndef VEXA_LWIP_ARCH_SYS_ARCH_H
#define VEXA_LWIP_ARCH_SYS_ARCH_H

/* The operating-system port's handles: each wraps a core-library object, NULL when invalid. */
struct VexaMutex;
struct VexaSemaphore;
struct VexaMessageQueue;
struct ThreadWrapper;

typedef struct {
    struct VexaMutex* mut;
} sys_mutex_t;

/* Declared for lwIP's headers; the stack is built without semaphore operations. */
typedef struct {
    struct VexaSemaphore* sem;
} sys_sem_t;

/* A queue of messages that are one pointer each. */
typedef struct {
    struct VexaMessageQueue* mbx;
} sys_mbox_t;

typedef struct {
    struct ThreadWrapper* thread_handle;
} sys_thread_t;

typedef int sys_prot_t;

#define sys_sem_valid(sem) ((sem) != NULL && (sem)->sem != NULL)
#define sys_sem_set_invalid(sem) ((sem)->sem = NULL)
#define sys_mutex_valid(mutex) ((mutex) != NULL && (mutex)->mut != NULL)
#define sys_mutex_set_invalid(mutex) ((mutex)->mut = NULL)
#define sys_mbox_valid(mbox) ((mbox) != NULL && (mbox)->mbx != NULL)
#define sys_mbox_set_invalid(mbox) ((mbox)->mbx = NULL)

#endif
