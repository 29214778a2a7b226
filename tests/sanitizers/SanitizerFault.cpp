// A program with a fault a sanitizer stops, for the test that a child's report fails the test that ran it:
// "address" writes past a heap block, "undefined" overflows a signed int; anything else refuses as qvhost would.
#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
	const char* fault = argc > 1 ? argv[1] : "";
	if (std::strcmp(fault, "address") == 0)
	{
		char* block = new char[4];
		volatile char* past = block;
		past[4] = 1;
		delete[] block;
	}
	else if (std::strcmp(fault, "undefined") == 0)
	{
		volatile int big = INT_MAX;
		volatile int sum = big + argc;
		(void)sum;
	}
	std::fputs("qv_sanitizer_fault: refused\n", stderr);
	return 1;
}
