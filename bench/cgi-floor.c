/*
 * The CGI floor: the least a CGI program can cost the web server (a fork
 * and an exec) with nothing else done. It prints the same header and body
 * as the hello page through zarvel, so that the two are compared on the
 * same reply. Built by bench/compare-php.sh with the system C compiler.
 */
#include <unistd.h>

static const char reply[] = "Content-Type: text/html\r\n\r\nHello, world\n";

int main(void) {
    const char* p = reply;
    size_t left = sizeof reply - 1;
    while (left > 0) {
        ssize_t n = write(1, p, left);
        if (n <= 0)
            return 1;
        p += n;
        left -= (size_t)n;
    }
    return 0;
}
