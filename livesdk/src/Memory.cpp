#include "ilive.h"

#include <cstdlib>
#include <cstring>

namespace ilive
{

void *iliveMalloc(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p)
        std::abort(); // out of memory: nothing sensible left to do
    return p;
}

void iliveFree(void *p)
{
    std::free(p);
}

void iliveMemCpy(void *dst, const void *src, std::size_t size)
{
    if (size)
        std::memcpy(dst, src, size);
}

std::size_t iliveStrLen(const char *s)
{
    return s ? std::strlen(s) : 0;
}

} // namespace ilive
