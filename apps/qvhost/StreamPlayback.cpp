#include "apps/qvhost/StreamPlayback.h"

#include "apps/qvhost/DataFiles.h"
#include "host/core/Log.h"
#include "host/core/Signal.h"
#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/stream/ImageSeriesStream.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace Quorvane::QvHost
{
	namespace
	{
		/// The frames a stream emits (on whatever thread it emits them), as one image set.
		class FrameRecorder : public SignalReceiver
		{
		public:
			FrameRecorder(Stream& stream, const ImageSeriesStream& played)
			    : m_frames(std::make_unique<SharedImageSet>())
			    , m_played(played)
			{
				m_frames->setName(stream.name());
				stream.signalNewData.connect(
				    [this](std::shared_ptr<const StreamData> data)
				    {
					    const auto* frame = dynamic_cast<const ImageStreamData*>(data.get());
					    if (!frame)
						    return;
					    std::lock_guard<std::mutex> lock(m_mutex);
					    // The stream is done with a frame it emitted; the images are only read from here on.
					    for (const auto& image : frame->images())
						    if (image)
						    {
							    m_frames->add(std::const_pointer_cast<SharedImage>(image));
							    m_stamps.push_back(frame->timestampDevice());
						    }
				    },
				    this);
			}
			~FrameRecorder() override { disconnectAll(); }

			/// The frames emitted, each at the recorded time of the frame it was made of, when the played frames
			/// have times and the stream stamped every frame with the stamp of its own.
			std::unique_ptr<SharedImageSet> take()
			{
				disconnectAll();
				std::lock_guard<std::mutex> lock(m_mutex);
				const std::vector<double>& times = m_played.frameTimes();
				std::vector<double> kept;
				if (!times.empty())
					for (StreamTime stamp : m_stamps)
						if (const std::optional<int> played = m_played.frameAt(stamp))
							kept.push_back(times[size_t(*played)]);
				if (!kept.empty() && kept.size() == size_t(m_frames->size()))
					for (int i = 0; i < m_frames->size(); ++i)
						m_frames->setTimestamp(kept[size_t(i)], i);
				return std::move(m_frames);
			}

		private:
			std::mutex m_mutex;
			std::unique_ptr<SharedImageSet> m_frames;
			std::vector<StreamTime> m_stamps;
			const ImageSeriesStream& m_played;
		};

		/// The errors logged while it lives: a stream that fails to start logs its cause first and the details after.
		class StartErrors
		{
		public:
			StartErrors()
			    : m_sink(std::make_shared<Log::CapturingSink>())
			{
				Log::addSink(m_sink);
			}
			~StartErrors() { Log::removeSink(m_sink); }
			std::string first() const
			{
				for (const Log::Entry& e : m_sink->entries())
					if (e.level >= Log::Error)
						return ": " + e.message;
				return {};
			}

		private:
			std::shared_ptr<Log::CapturingSink> m_sink;
		};

		void waitUntilDone(const std::vector<Stream*>& streams)
		{
			for (Stream* s : streams)
				while (s->pendingFrames() > 0 && s->currentState() == Stream::Running)
					std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	} // namespace

	std::unique_ptr<ImageSeriesStream> openFrameSeries(Host& host, const std::string& path)
	{
		const auto& registry = IoAlgorithmRegistry::instance();
		std::vector<std::string> files;
		std::error_code ec;
		if (fs::is_directory(path, ec))
		{
			std::vector<std::string> others;
			for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
			{
				const std::string name = it->path().filename().string();
				if (it->is_regular_file(ec) && name[0] != '.')
					(registry.loadsImages(it->path().string()) ? files : others).push_back(it->path().string());
			}
			if (ec)
				throw CommandError("cannot read the folder '" + path + "': " + ec.message());
			// Numbered frames play in their numbers' order (f_2 before f_10), as convert and --out number them.
			std::sort(files.begin(), files.end(), String::lessInNumberOrder);
			// A file of an image's name is its data (the ".raw" beside a ".mhd"); anything else is passed over, with a word.
			const std::vector<std::string> extensions = registry.knownExtensions();
			auto bareName = [&](const std::string& file) { return IoAlgorithm::derivedPath(file, extensions, "", std::string()); };
			std::set<std::string> imageNames;
			for (const std::string& file : files)
				imageNames.insert(bareName(file));
			std::vector<std::string> skipped;
			for (const std::string& other : others)
				if (!imageNames.count(bareName(other)))
					skipped.push_back(fs::path(other).filename().string());
			std::sort(skipped.begin(), skipped.end());
			if (!skipped.empty())
				Log::log(Log::Warning, "qvhost", "--stream '" + path + "': skipped " + std::to_string(skipped.size()) +
				                                     (skipped.size() == 1 ? " file" : " files") + " that no image reader takes: " +
				                                     String::join(skipped, ", "));
		}
		else
		{
			if (fs::exists(path, ec) && !registry.loadsImages(path))
				throw CommandError("cannot stream '" + path + "': no image reader takes it (" + extensionNote(path) + ")");
			files.push_back(path);
		}

		std::vector<std::shared_ptr<SharedImage>> frames;
		// The frames' recorded times (a 4-D file's), kept when every frame has one.
		std::vector<double> times;
		bool timed = true;
		for (const std::string& file : files)
		{
			const OwningDataList data = loadDataFile(host, file);
			for (const SharedImageSet* set : data.dataListView().getImages())
			{
				timed = timed && set->hasTimestamps();
				for (int i = 0; i < set->size(); ++i)
				{
					frames.push_back(set->getShared(i));
					times.push_back(set->timestamp(i));
				}
			}
		}
		if (frames.empty())
			throw CommandError("no frames to stream in '" + path + "'" +
			                   (files.empty() ? std::string(" (no file that an image reader takes)") : std::string(" (no images)")));
		auto stream = std::make_unique<ImageSeriesStream>(std::move(frames), fs::path(path).filename().string());
		if (timed)
			stream->setFrameTimes(std::move(times));
		return stream;
	}

	void playThrough(Host& host, ImageSeriesStream& series, OwningDataList& output)
	{
		std::vector<std::unique_ptr<Data>> entries;
		while (!output.empty())
			entries.push_back(output.extractItem(0));
		std::vector<Stream*> streams;
		std::vector<std::unique_ptr<FrameRecorder>> recorders;
		for (const auto& d : entries)
			if (auto* s = dynamic_cast<Stream*>(d.get()))
			{
				streams.push_back(s);
				recorders.push_back(std::make_unique<FrameRecorder>(*s, series));
			}

		{
			const StartErrors errors;
			if (!series.startAsync().get())
				throw CommandError("the frame series '" + series.name() + "' did not start" + errors.first());
			for (Stream* s : streams)
				if (!s->startAsync().get())
				{
					series.closeAsync().wait();
					throw CommandError("the output stream " + s->describe() + " did not start" + errors.first());
				}
		}
		host.markLog();
		for (int i = 0; i < series.frameCount(); ++i)
		{
			series.play(i);
			waitUntilDone(streams);
		}
		series.closeAsync().wait();
		for (Stream* s : streams)
			s->closeAsync().wait();

		size_t r = 0;
		for (auto& d : entries)
		{
			if (!dynamic_cast<Stream*>(d.get()))
			{
				output.add(std::move(d));
				continue;
			}
			std::unique_ptr<SharedImageSet> frames = recorders[r++]->take();
			if (frames->empty())
			{
				const std::string reason = host.lastError();
				throw CommandError("the output stream " + d->describe() + " emitted no frame for the " + std::to_string(series.frameCount()) +
				                   " frames played" + (reason.empty() ? std::string() : ": " + reason));
			}
			output.add(std::move(frames));
		}
	}
} // namespace Quorvane::QvHost
