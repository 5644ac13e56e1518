// A program that only waits: the process query tests start copies of it under the
// names they look for.
#include <windows.h>

int main() {
    Sleep(300000);
    return 0;
}
