// A fuzz target that never ends: the test of the time limit each seed has (see SeedRunner.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)
{
	for (;;)
		std::this_thread::sleep_for(std::chrono::hours(1));
}
