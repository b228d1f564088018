/*
 * Caps the number of glibc malloc arenas at eight where M_ARENA_MAX is defined.
 */
#include "platform/Allocator.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Allocator {

void boundArenas()
{
#if defined(M_ARENA_MAX)
    // A setting in the environment wins, even an empty one.
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    ::mallopt(M_ARENA_MAX, 8);
#endif
}

} // namespace Allocator
