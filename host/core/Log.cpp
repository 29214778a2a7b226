/*
 * Takes a message through a level check, then the calling thread's error trails, then either that
 * thread's innermost hold or the shared sinks. Levels and sinks live in one process-wide State,
 * whereas trails and holds are per-thread chains linked through their outer pointers, so they must
 * end in the reverse order of their making, on the same thread. A hold that ends sends its entries
 * through log() again, to the next hold outwards or the sinks.
 */
#include "host/core/Log.h"

#include "host/core/EnumText.h"
#include "host/core/StringUtils.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace Quorvane::Log
{
	namespace
	{
		/// A category that is a mangled type name (the plug-in's operations log under theirs) as a user writes the
		/// type, "Quorvane::ML::ClipOperation" for "N8Quorvane2ML13ClipOperationE"; any other category as it is.
		std::string readableCategory(const std::string& category)
		{
			// A cheap test before demangling: "ML.DataItem" fails on its first letter,
			// "N8Quorvane2ML13ClipOperationE" passes. A lookalike that does not demangle still
			// comes back unchanged.
			if (category.size() < 3 || category.front() != 'N' || !std::isdigit(static_cast<unsigned char>(category[1])) ||
			    category.back() != 'E')
				return category;
			int status = 0;
			std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(category.c_str(), nullptr, nullptr, &status), &std::free);
			return status == 0 && name ? std::string(name.get()) : category;
		}

		class ConsoleSink : public Sink
		{
		public:
			std::atomic<int> minLevel{Warning};
			void write(const Entry& e) override
			{
				if (e.level < minLevel)
					return;
				// Never destroyed: messages may still be written while statics are torn down at exit.
				static const auto* names = new EnumText<Level>(
				    "log level", {{Trace, "TRACE"}, {Debug, "DEBUG"}, {Info, "INFO"}, {Warning, "WARNING"}, {Error, "ERROR"}});
				const std::string n = names->toText(static_cast<Level>(e.level), "LOG");
				// What a message quotes from a file reaches the terminal escaped, never as a control sequence.
				const std::string message = String::oneLine(e.message);
				if (e.category.empty())
					std::fprintf(stderr, "[%s] %s\n", n.c_str(), message.c_str());
				else
					std::fprintf(stderr, "[%s] %s: %s\n", n.c_str(), readableCategory(e.category).c_str(), message.c_str());
			}
		};

		struct State
		{
			// Guards categoryLevels and sinks; the two atomics are read without it.
			std::mutex mutex;
			std::atomic<int> level{Info};
			std::atomic<bool> hasCategoryLevels{false};
			std::map<std::string, int> categoryLevels;
			std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
			std::vector<std::shared_ptr<Sink>> sinks{console};
		};

		thread_local ErrorTrail* innermostTrail = nullptr;
		thread_local HeldMessages* innermostHold = nullptr;

		State& state()
		{
			static State* s = new State();	// never destroyed: logging stays valid during static destruction
			return *s;
		}
	}

	void CapturingSink::write(const Entry& e)
	{
		// A lock of its own, since the reading methods do not take the log's lock that log() holds
		// around write().
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries.push_back(e);
	}

	std::vector<Entry> CapturingSink::entries() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_entries;
	}

	bool CapturingSink::contains(const std::string& text, int level) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
			return (level < 0 || e.level == level) && e.message.find(text) != std::string::npos;
		});
	}

	int CapturingSink::count(const std::string& text) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
			return e.message.find(text) != std::string::npos;
		}));
	}

	void CapturingSink::clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries.clear();
	}

	void setLevel(int l) { state().level = l; }
	int level() { return state().level; }

	void setCategoryLevel(const std::string& category, int l)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		if (l < 0)
			s.categoryLevels.erase(category);
		else
			s.categoryLevels[category] = l;
		// Updated under the lock together with the map, so that isAccepted() can skip the mutex
		// while no override exists.
		s.hasCategoryLevels = !s.categoryLevels.empty();
	}

	bool isAccepted(int l, const std::string& category)
	{
		auto& s = state();
		if (s.hasCategoryLevels)
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			auto it = s.categoryLevels.find(category);
			// An override replaces the general level in both directions: Error silences a
			// category's warnings, Trace lets through what Info would drop. Names must match
			// whole, so "ML" does not cover "ML.DataItem".
			if (it != s.categoryLevels.end())
				return l >= it->second;
		}
		return l >= s.level;
	}

	void addSink(std::shared_ptr<Sink> sink)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.sinks.push_back(std::move(sink));
	}

	void removeSink(const std::shared_ptr<Sink>& sink)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		// Removes every occurrence: addSink() does not look for duplicates, and a sink added twice
		// gets each message twice.
		s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
	}

	void setConsoleLevel(int l) { state().console->minLevel = l; }

	void log(int l, const std::string& category, const std::string& message)
	{
		auto& s = state();
		if (!isAccepted(l, category))
			return;
		Entry e{l, category, message};
		if (l >= Error && innermostTrail)
		{
			// A trail's messages end other lines: without the line feed some messages carry.
			const std::string line = message.substr(0, message.find_last_not_of("\r\n") + 1);
			// With trail A, then a hold, then trail B, an error reaches B now and A only when the
			// hold passes it on; adding it to A here as well would list it twice. Without a hold
			// this is null and the walk runs to the outermost trail.
			ErrorTrail* const outside = innermostHold ? innermostHold->trailOutside() : nullptr;
			for (ErrorTrail* trail = innermostTrail; trail && trail != outside; trail = trail->outer())
				trail->add(line);
		}
		if (innermostHold)
		{
			innermostHold->hold(std::move(e));
			return;
		}
		// The mutex is not recursive, so a sink's write() must not log or change the sinks.
		std::lock_guard<std::mutex> lock(s.mutex);
		for (auto& sink : s.sinks)
			sink->write(e);
	}

	ErrorTrail::ErrorTrail()
		: m_outer(innermostTrail)
	{
		innermostTrail = this;
	}

	ErrorTrail::~ErrorTrail() { innermostTrail = m_outer; }

	HeldMessages::HeldMessages()
		: m_outer(innermostHold)
		, m_trailOutside(innermostTrail)
	{
		innermostHold = this;
	}

	HeldMessages::~HeldMessages()
	{
		// Must come before pass(): log() would otherwise append to m_entries while pass() iterates
		// over it.
		innermostHold = m_outer;
		try
		{
			pass(m_entries);
		}
		catch (...)
		{
			// Logging that fails while unwinding is dropped rather than ending the process.
		}
	}

	void pass(const std::vector<Entry>& entries, int atMost)
	{
		// The level check applies again, to the lowered level: an error with atMost Warning goes
		// out as 3 and no longer reaches error trails, and with atMost Debug the default level
		// Info drops it.
		for (const Entry& e : entries)
			log(std::min(e.level, atMost), e.category, e.message);
	}

	ScopedCapture::ScopedCapture(int l)
		: m_sink(std::make_shared<CapturingSink>())
		, m_previousLevel(level())
	{
		// The level is process-wide, so other threads' messages are captured too; category
		// overrides still apply.
		setLevel(l);
		addSink(m_sink);
	}

	ScopedCapture::~ScopedCapture()
	{
		removeSink(m_sink);
		setLevel(m_previousLevel);
	}
}
