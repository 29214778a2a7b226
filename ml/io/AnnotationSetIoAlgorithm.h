#pragma once

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/io/IoAlgorithm.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// The workings shared by the keypoint and box file algorithms, which differ only in the set type, the
	/// readers and writer and the words of their messages, all given by Traits:
	/// `Set`, `category`, `loadWord`, `saveWord`, `loadPropertyFile`, `loadJson`, `saveJson`.
	///
	/// Loading picks the reader by the extension as the host reports it: "txt" and "xml" are property files,
	/// everything else JSON. Saving always writes JSON. Failures leave the status at Error with one record.
	template <typename Traits> class AnnotationSetIoAlgorithm : public IoAlgorithm
	{
	public:
		using Set = typename Traits::Set;

		void compute() override;
		/// The loaded set, handed out once.
		OwningDataList takeOutput() override;
		/// Saving: "json"; loading: "json", "txt" (XML property files are read too, without being announced).
		std::vector<std::string> supportedFileExtensions() const override;

		/// Suppresses the algorithm's own error records, for callers that try several readers on one file.
		/// The readers and writers keep logging theirs.
		void setQuiet(bool quiet) { m_quiet = quiet; }
		bool quiet() const { return m_quiet; }

	protected:
		AnnotationSetIoAlgorithm()
		    : IoAlgorithm(LOAD, FileLocation)
		{
		}
		explicit AnnotationSetIoAlgorithm(const Set* set)
		    : IoAlgorithm(SAVE, FileLocation)
		    , m_input(set)
		{
		}

		/// An empty list gives a loader, a list with exactly one set a saver for it; nothing else fits.
		template <typename Derived> static bool createCompatibleImpl(const DataList& data, Algorithm** out)
		{
			if (data.empty())
			{
				if (out)
					*out = new Derived();
				return true;
			}
			const std::vector<Set*> sets = data.getAll<Set>(Data::UNKNOWN);
			if (sets.size() != 1)
				return false;
			if (out)
				*out = new Derived(sets.front());
			return true;
		}

	private:
		void reportFailure(const std::string& message)
		{
			m_status = Error;
			if (!m_quiet)
				QV_LOG_ERROR(Traits::category, "{}", message);
		}
		void load();
		void save();

		const Set* m_input = nullptr;
		std::unique_ptr<Set> m_output;
		bool m_quiet = false;
	};

	template <typename Traits> void AnnotationSetIoAlgorithm<Traits>::compute()
	{
		m_status = Error;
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
			reportFailure(fmt::format("Could not {} {} '{}': {}", m_ioMode == SAVE ? "save" : "load",
			                          m_ioMode == SAVE ? Traits::saveWord : Traits::loadWord, m_location, e.what()));
		}
	}

	template <typename Traits> void AnnotationSetIoAlgorithm<Traits>::save()
	{
		if (!m_input)
			return reportFailure("Input is nullptr.");
		const Filesystem::File file(m_location);
		if (!file.exists())
			file.create();
		if (Traits::saveJson(m_location, *m_input))
			m_status = Success;
		else
			reportFailure(fmt::format("Could not save {} to {}.", Traits::saveWord, m_location));
	}

	template <typename Traits> void AnnotationSetIoAlgorithm<Traits>::load()
	{
		if (!Filesystem::File(m_location).exists())
			return reportFailure(fmt::format("Input file '{}' doesn't exist", m_location));
		const std::string extension = Filesystem::Path(m_location).extension();
		std::optional<Set> set;
		const char* form = "file";
		if (extension == "txt" || extension == "xml")
		{
			set = Traits::loadPropertyFile(m_location);
			form = extension == "txt" ? "txt property file" : "xml file";
		}
		else
		{
			set = Traits::loadJson(m_location);
			if (extension == "json")
				form = "json file";
		}
		if (!set)
			return reportFailure(fmt::format("Could not load {} from {} '{}'", Traits::loadWord, form, m_location));
		m_output = std::make_unique<Set>(std::move(*set));
		m_status = Success;
		signalOutputChanged.emitSignal();
	}

	template <typename Traits> OwningDataList AnnotationSetIoAlgorithm<Traits>::takeOutput()
	{
		if (m_ioMode != LOAD || !m_output)
			return {};
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}

	template <typename Traits> std::vector<std::string> AnnotationSetIoAlgorithm<Traits>::supportedFileExtensions() const
	{
		if (m_ioMode == SAVE)
			return {"json"};
		if (m_ioMode == LOAD)
			return {"json", "txt"};
		return {};
	}
} // namespace Quorvane::ML
