#include <cstdio>
int main() { std::puts("qvhost"); return 0; }
