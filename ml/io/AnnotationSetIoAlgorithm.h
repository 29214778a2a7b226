#pragma once

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/io/KeypointsJson.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane::ML
{
	/// What the file algorithm of a set type needs of it: the readers and writer and the words of its messages,
	/// `category`, `loadWord`, `saveWord`, `loadPropertyFile`, `loadJson`, `saveJson`.
	template <typename Set> struct AnnotationSetIoTraits;

	template <> struct AnnotationSetIoTraits<KeypointSet>
	{
		static constexpr const char* category = "ML.KeypointSetIoAlgorithm";
		static constexpr const char* loadWord = "Keypoints";
		static constexpr const char* saveWord = "KeypointSet";
		static std::optional<KeypointSet> loadPropertyFile(const std::string& path);
		static std::optional<KeypointSet> loadJson(const std::string& path, JsonReadReport* report = nullptr);
		static bool saveJson(const std::string& path, const KeypointSet& set, std::string* error);
	};

	template <> struct AnnotationSetIoTraits<BoundingBoxSet>
	{
		static constexpr const char* category = "ML.BoundingBoxSetIoAlgorithm";
		static constexpr const char* loadWord = "BoundingBoxSet";
		static constexpr const char* saveWord = "BoundingBoxSet";
		static std::optional<BoundingBoxSet> loadPropertyFile(const std::string& path);
		static std::optional<BoundingBoxSet> loadJson(const std::string& path, JsonReadReport* report = nullptr);
		static bool saveJson(const std::string& path, const BoundingBoxSet& set, std::string* error);
	};

	/// The host IO algorithm of keypoint files ("ML.KeypointSetIo": landmark JSON) and of box files
	/// ("ML.BoundingBoxSetIo": box JSON), each also reading property files (txt, xml).
	///
	/// Loading picks the reader by the extension as the host reports it: "txt" and "xml" are property files,
	/// everything else JSON. Saving always writes JSON. Failures leave the status at Error with one record, or at
	/// IncompatibleInput when the file is a JSON file of the other kind of set. The JSON entries the reader skipped
	/// are passedOver().
	template <typename SetType> class AnnotationSetIoAlgorithm : public IoAlgorithm
	{
	public:
		using Set = SetType;
		using Traits = AnnotationSetIoTraits<Set>;

		/// A loader.
		AnnotationSetIoAlgorithm()
		    : IoAlgorithm(LOAD, FileLocation)
		{
		}
		/// A saver of the set, which is not owned and must outlive compute().
		explicit AnnotationSetIoAlgorithm(const Set* set)
		    : IoAlgorithm(SAVE, FileLocation)
		    , m_input(set)
		{
		}

		/// An empty list gives a loader, a list with exactly one set a saver for it; nothing else fits.
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (data.empty())
			{
				if (out)
					*out = new AnnotationSetIoAlgorithm();
				return true;
			}
			const std::vector<Set*> sets = data.getAll<Set>(Data::UNKNOWN);
			if constexpr (std::is_same_v<Set, KeypointSet>)
			{
				// Point sets, as keypoint algorithms and models make them, are written as one keypoint set with a
				// frame per cloud.
				const std::vector<PointCloud*> clouds = data.getAll<PointCloud>(Data::UNKNOWN);
				if (sets.empty() && !clouds.empty() && int(clouds.size()) == data.size())
				{
					if (out)
						*out = new AnnotationSetIoAlgorithm(std::make_unique<Set>(
						    KeypointSet::pointCloudsToKeypoints(std::vector<const PointCloud*>(clouds.begin(), clouds.end()))));
					return true;
				}
			}
			if (sets.size() != 1)
				return false;
			if (out)
				*out = new AnnotationSetIoAlgorithm(sets.front());
			return true;
		}

		void compute() override;
		/// The loaded set, handed out once.
		OwningDataList takeOutput() override;
		/// Saving: "json"; loading: "json", "txt" (XML property files are read too, without being announced).
		std::vector<std::string> supportedFileExtensions() const override;
		/// A saver reads the set it saves, or every point set it makes one of.
		DataList inputsRead() override
		{
			if (m_ioMode != SAVE || m_output)
				return IoAlgorithm::inputsRead();
			return DataList(const_cast<Set*>(m_input));
		}

		/// Suppresses the algorithm's own error records, for callers that try several readers on one file.
		/// The readers and writers keep logging theirs.
		void setQuiet(bool quiet) { m_quiet = quiet; }
		bool quiet() const { return m_quiet; }

	private:
		/// A saver of a set it owns.
		explicit AnnotationSetIoAlgorithm(std::unique_ptr<Set> owned)
		    : IoAlgorithm(SAVE, FileLocation)
		    , m_input(owned.get())
		    , m_output(std::move(owned))
		{
		}

		void reportFailure(const std::string& message)
		{
			m_status = Error;
			if (!m_quiet)
				QV_LOG_ERROR(Traits::category, "{}", message);
		}
		void load();
		void save();

		const Set* m_input = nullptr;
		std::unique_ptr<Set> m_output; ///< the loaded set; for a saver of point sets, the set made of them
		bool m_quiet = false;
		JsonReadReport m_report; ///< of the last JSON file loaded
	};

	template <typename SetType> void AnnotationSetIoAlgorithm<SetType>::compute()
	{
		m_status = Error;
		m_report = {};
		m_passedOver.clear();
		// The readers raise exceptions on some malformed files; a host algorithm reports them through its status.
		try
		{
			if (m_ioMode == SAVE)
				save();
			else if (m_ioMode == LOAD)
				load();
		}
		catch (const std::exception& e)
		{
			reportFailure(fmt::format("Could not {} {} '{}': {}{}", m_ioMode == SAVE ? "save" : "load",
			                          m_ioMode == SAVE ? Traits::saveWord : Traits::loadWord, location(),
			                          m_report.stopped.empty() ? "" : m_report.stopped + ": ", e.what()));
		}
	}

	template <typename SetType> void AnnotationSetIoAlgorithm<SetType>::save()
	{
		if (!m_input)
			return reportFailure("Input is nullptr.");
		const Filesystem::File file(location());
		if (!file.exists())
			file.create();
		std::string reason;
		if (Traits::saveJson(location(), *m_input, &reason))
			m_status = Success;
		else
			reportFailure(fmt::format("Could not save {} to {}.", Traits::saveWord, location()) + (reason.empty() ? "" : " " + reason));
	}

	template <typename SetType> void AnnotationSetIoAlgorithm<SetType>::load()
	{
		if (!Filesystem::Path(location()).exists())
			return reportFailure(fmt::format("Input file '{}' doesn't exist", location()));
		// What is there but is no file (a FIFO, a link to a device, a folder) is named for what it is, never opened.
		if (const auto why = Filesystem::whyNotRegularFile(location()))
			return reportFailure(fmt::format("Could not load {} from '{}': {}", Traits::loadWord, location(), *why));
		const std::string extension = Filesystem::Path(location()).extension();
		std::optional<Set> set;
		const char* form = "file";
		// What the reader found wrong ends the message: an empty file, the parser's complaint.
		Log::ErrorTrail trail;
		if (extension == "txt" || extension == "xml")
		{
			set = Traits::loadPropertyFile(location());
			form = extension == "txt" ? "txt property file" : "xml file";
		}
		else
		{
			set = Traits::loadJson(location(), &m_report);
			if (extension == "json")
				form = "json file";
		}
		if (!set)
		{
			// Where the reader logged nothing, the entry it stopped at says why.
			const std::string cause = trail.cause().empty() && !m_report.stopped.empty() ? ": " + m_report.stopped : trail.cause();
			reportFailure(fmt::format("Could not load {} from {} '{}'{}", Traits::loadWord, form, location(), cause));
			if (m_report.otherKind)
				m_status = IncompatibleInput;
			return;
		}
		m_passedOver = m_report.skipped;
		m_output = std::make_unique<Set>(std::move(*set));
		m_status = Success;
		signalOutputChanged.emitSignal();
	}

	template <typename SetType> OwningDataList AnnotationSetIoAlgorithm<SetType>::takeOutput()
	{
		if (m_ioMode != LOAD || !m_output)
			return {};
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}

	template <typename SetType> std::vector<std::string> AnnotationSetIoAlgorithm<SetType>::supportedFileExtensions() const
	{
		if (m_ioMode == SAVE)
			return {"json"};
		if (m_ioMode == LOAD)
			return {"json", "txt"};
		return {};
	}

	extern template class AnnotationSetIoAlgorithm<KeypointSet>;
	extern template class AnnotationSetIoAlgorithm<BoundingBoxSet>;
	using KeypointSetIoAlgorithm = AnnotationSetIoAlgorithm<KeypointSet>;
	using BoundingBoxSetIoAlgorithm = AnnotationSetIoAlgorithm<BoundingBoxSet>;
} // namespace Quorvane::ML
