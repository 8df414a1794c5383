// The desktop build takes stb_image_write from Debian's libstb; the browser build has no such
// library, so the writer is compiled here for the code that calls it without a copy of its own.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
