// A use-after-free of our own through an exception shared between threads: the reader keeps a raw pointer into a
// caught exception, and the other thread then drops the last exception_ptr. ThreadSanitizer must report it.
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{
	struct Failure : std::runtime_error
	{
		Failure()
		    : std::runtime_error("failed")
		    , code(7)
		{
		}
		int code;
	};
} // namespace

int main()
{
	std::exception_ptr shared;
	const Failure* kept = nullptr;
	std::mutex mutex;
	std::condition_variable changed;
	int step = 0;

	std::thread owner(
	    [&]
	    {
		    try
		    {
			    throw Failure();
		    }
		    catch (...)
		    {
			    std::lock_guard<std::mutex> lock(mutex);
			    shared = std::current_exception();
			    step = 1;
		    }
		    changed.notify_all();
		    std::unique_lock<std::mutex> lock(mutex);
		    changed.wait(lock, [&] { return step == 2; });
		    shared = nullptr; // the last reference: the exception is freed here
		    step = 3;
		    changed.notify_all();
	    });

	{
		std::unique_lock<std::mutex> lock(mutex);
		changed.wait(lock, [&] { return step == 1; });
		try
		{
			std::rethrow_exception(shared);
		}
		catch (const Failure& e)
		{
			kept = &e; // a raw pointer that outlives the reference
		}
		step = 2;
		changed.notify_all();
		changed.wait(lock, [&] { return step == 3; });
	}
	const int code = kept->code; // use after free
	owner.join();
	std::printf("code %d\n", code);
	return 0;
}
