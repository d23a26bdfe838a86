// Test driver: runs one command through the real command handler. (Being built.)
#include <cstdio>

int main() {
    std::puts("null");
    return 0;
}
