#pragma once

#include <fmt/core.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvane
{
	/// Process-wide logging. Levels: 0 trace, 1 debug, 2 info, 3 warning, 4 error.
	/// Categories are free text ("ML.DataItem", "" included). Messages are built only when accepted.
	namespace Log
	{
		enum Level : int
		{
			Trace = 0,
			Debug = 1,
			Info = 2,
			Warning = 3,
			Error = 4
		};

		struct Entry
		{
			int level;
			std::string category;
			std::string message;
		};

		/// Receives every accepted message. Called under the log's lock, one message at a time.
		class Sink
		{
		public:
			virtual ~Sink() = default;
			virtual void write(const Entry& e) = 0;
		};

		/// Keeps every message it receives; meant for tests.
		class CapturingSink : public Sink
		{
		public:
			void write(const Entry& e) override;
			std::vector<Entry> entries() const;
			/// True when a message at the given level (or any when -1) contains the text.
			bool contains(const std::string& text, int level = -1) const;
			/// Number of messages that contain the text.
			int count(const std::string& text) const;
			void clear();

		private:
			mutable std::mutex m_mutex;
			std::vector<Entry> m_entries;
		};

		/// Lowest accepted level (default: Info).
		void setLevel(int level);
		int level();
		/// Overrides the level of one category; a negative level removes the override.
		void setCategoryLevel(const std::string& category, int level);
		bool isAccepted(int level, const std::string& category);

		void addSink(std::shared_ptr<Sink> sink);
		void removeSink(const std::shared_ptr<Sink>& sink);
		/// The standard-error sink installed at start-up (messages of level >= Warning by default).
		void setConsoleLevel(int level);

		void log(int level, const std::string& category, const std::string& message);

		template <typename... Args>
		void logf(int level, const std::string& category, fmt::format_string<Args...> f, Args&&... args)
		{
			if (isAccepted(level, category))
				log(level, category, fmt::format(f, std::forward<Args>(args)...));
		}

		/// Collects the error messages logged on the calling thread while it lives (an enclosing trail sees them
		/// too), so that a caller reporting a failure in one line can name the cause a deeper step logged.
		class ErrorTrail
		{
		public:
			ErrorTrail();
			~ErrorTrail();
			ErrorTrail(const ErrorTrail&) = delete;
			ErrorTrail& operator=(const ErrorTrail&) = delete;
			const std::vector<std::string>& messages() const { return m_messages; }
			/// The first message, which names the cause; empty when nothing was logged.
			std::string first() const { return m_messages.empty() ? std::string() : m_messages.front(); }
			/// ": " and the first message, or nothing: the tail of a generic failure message that names its cause.
			std::string cause() const { return m_messages.empty() ? std::string() : ": " + m_messages.front(); }
			void add(const std::string& message) { m_messages.push_back(message); }
			ErrorTrail* outer() const { return m_outer; }

		private:
			std::vector<std::string> m_messages;
			ErrorTrail* m_outer;
		};

		/// Holds back the messages logged on the calling thread while it lives, for a caller that tries several ways
		/// in turn: what a way that failed logged matters only when no later one works. take() hands out what it
		/// holds; what it still holds when it goes is passed on as it came. Error trails opened inside it see its
		/// errors at once, those outside only once they are passed on.
		class HeldMessages
		{
		public:
			HeldMessages();
			~HeldMessages();
			HeldMessages(const HeldMessages&) = delete;
			HeldMessages& operator=(const HeldMessages&) = delete;
			std::vector<Entry> take() { return std::move(m_entries); }
			void hold(Entry entry) { m_entries.push_back(std::move(entry)); }
			/// The innermost error trail when it was made: trails from there outwards are outside it.
			ErrorTrail* trailOutside() const { return m_trailOutside; }

		private:
			std::vector<Entry> m_entries;
			HeldMessages* m_outer;
			ErrorTrail* m_trailOutside;
		};

		/// Logs the messages again, in order, each at its own level or at `atMost` when that is lower.
		void pass(const std::vector<Entry>& entries, int atMost = Error);

		/// Installs a capturing sink for the life of the object and restores the level afterwards.
		class ScopedCapture
		{
		public:
			explicit ScopedCapture(int level = Trace);
			~ScopedCapture();
			CapturingSink& sink() { return *m_sink; }
			CapturingSink* operator->() { return m_sink.get(); }

		private:
			std::shared_ptr<CapturingSink> m_sink;
			int m_previousLevel;
		};
	}
}

#define QV_LOG(level, category, ...)                                                      \
	do                                                                                    \
	{                                                                                     \
		if (::Quorvane::Log::isAccepted((level), (category)))                            \
			::Quorvane::Log::log((level), (category), ::fmt::format(__VA_ARGS__));        \
	} while (0)
#define QV_LOG_TRACE(category, ...) QV_LOG(::Quorvane::Log::Trace, category, __VA_ARGS__)
#define QV_LOG_DEBUG(category, ...) QV_LOG(::Quorvane::Log::Debug, category, __VA_ARGS__)
#define QV_LOG_INFO(category, ...) QV_LOG(::Quorvane::Log::Info, category, __VA_ARGS__)
#define QV_LOG_WARN(category, ...) QV_LOG(::Quorvane::Log::Warning, category, __VA_ARGS__)
#define QV_LOG_ERROR(category, ...) QV_LOG(::Quorvane::Log::Error, category, __VA_ARGS__)
