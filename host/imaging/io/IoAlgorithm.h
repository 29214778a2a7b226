#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/io/ImageSizes.h"

#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	/// An algorithm that loads data from a location (load mode, no input) or saves its input there (save mode).
	/// compute() does the work; status() is Success afterwards or Error, with the reason logged.
	class IoAlgorithm : public Algorithm
	{
	public:
		enum IoMode : int
		{
			LOAD = 0,
			SAVE = 1
		};

		/// Kinds of location an algorithm works on (bit flags).
		enum Location : int
		{
			FileLocation = 1,
			FolderLocation = 2
		};

		explicit IoAlgorithm(int ioMode, int supportedLocations = FileLocation);
		~IoAlgorithm() override;

		int ioMode() const { return m_ioMode; }

		/// Extensions without the leading dot, in the letter case the algorithm writes; matched whole and
		/// case-insensitively, so an extension may have several parts ("nii.gz").
		virtual std::vector<std::string> supportedFileExtensions() const { return {}; }
		/// Whether the format is also written (false for formats that are only read).
		virtual bool savesFiles() const { return true; }
		/// Whether the files it loads hold images (image sets), as those of annotations or meshes do not.
		virtual bool loadsImages() const { return false; }
		/// Whether a file of that name is written compressed whatever the settings say, as NIfTI's ".nii.gz" is.
		virtual bool compressesByName(const std::string& path) const
		{
			(void)path;
			return false;
		}
		/// The files beside `path` that saving there may write as well, in every variant the format has (the pixel data
		/// of a MetaImage ".mhd" as ".raw" or ".zraw"): what no other output may name. With `compressed`, only those
		/// that a save written compressed, or not, gives. Frames and parts written one file each are named with
		/// IoAlgorithmRegistry::derivedPath and are not listed.
		virtual std::vector<std::string> companionFiles(const std::string& path, std::optional<bool> compressed) const
		{
			(void)path;
			(void)compressed;
			return {};
		}
		/// Why a header saved at `path` could not name its companion files so that they read back (a '%' in the name of
		/// a MetaImage's ".raw"), naming the file and the format that holds the pixels in the header's own file; nothing
		/// when it can, or the format writes none. With `compressed`, only the variant a save so written gives.
		virtual std::optional<std::string> companionProblem(const std::string& path, std::optional<bool> compressed) const
		{
			(void)path;
			(void)compressed;
			return std::nullopt;
		}
		/// Why the input cannot be saved at `path` in the format of this writer, found from its sizes alone before any
		/// work (NIfTI-1's limit of 32767 pixels along an axis), naming the formats that hold it; nothing when it can.
		virtual std::optional<std::string> saveProblem(const std::string& path) const
		{
			(void)path;
			return std::nullopt;
		}
		/// Why an image set of these sizes cannot be saved at `path` in the format of this writer, by the rule of
		/// saveProblem(); nothing when it can. Asked of a loader too (as every IO algorithm comes), before the set exists.
		virtual std::optional<std::string> sizeProblem(const std::string& path, const ImageSizes& sizes) const
		{
			(void)path;
			(void)sizes;
			return std::nullopt;
		}
		/// The sizes of the image set that loading `path` gives, told by its header alone, without reading or decoding
		/// any pixel: what sizeProblem() can be set against before the file is read. Nothing where the format cannot
		/// tell them so, or the header cannot be read (the load then says what is wrong); nothing is logged.
		virtual std::optional<ImageSizes> headerSizes(const std::string& path) const
		{
			(void)path;
			return std::nullopt;
		}
		/// A file name for saving the input: its first name with the first extension (empty when unknown).
		virtual std::string suggestedSaveFileName() const;
		/// Whether the path's extension is one of supportedFileExtensions().
		virtual bool canLoad(const std::string& path) const;
		/// Whether the last run failed.
		virtual bool fail() const { return m_status != Success && m_status != Unknown; }
		virtual int supportedLocations() const { return m_supportedLocations; }
		/// The file or folder, also the parameter "location" (required: there is nothing to load or save without it).
		virtual void setLocation(const std::string& location) { m_location.setValue(location); }
		virtual std::string location() const { return m_location.value(); }

		/// What the last load passed over of its file (entries it logged and skipped), each naming where it stands and
		/// why; empty when it read the file whole.
		const std::vector<std::string>& passedOver() const { return m_passedOver; }

		/// Takes the user's IO settings (none exist yet).
		virtual void configureFromGlobalSettings() {}

		/// Whether the file name ends in a dot and one of the given extensions, ignoring letter case: "vol.nii.gz"
		/// has the extension "nii.gz" (and "gz"), not "nii". A name that is only the extension (".nii") has none.
		static bool hasExtension(const std::string& path, const std::vector<std::string>& extensions);
		/// The longest of the given extensions that the file name ends in, as the name spells it; empty when none.
		static std::string matchedExtension(const std::string& path, const std::vector<std::string>& extensions);
		/// The file name without the longest of the given extensions it ends in ("vol" of "x/vol.nii.gz").
		static std::string baseName(const std::string& path, const std::vector<std::string>& extensions);
		/// A file beside the path named after it: baseName() with `suffix` and an extension after it, the path's own
		/// as the name spells it (the longest of the given ones it ends in, else its last) unless `extension` gives
		/// another ("" for none). "out/x_image.nii.gz" of "out/x.nii.gz" and "_image": a derived name keeps the
		/// whole extension.
		static std::string derivedPath(const std::string& path, const std::vector<std::string>& extensions, const std::string& suffix,
		                               const std::optional<std::string>& extension = std::nullopt);

	protected:
		/// companionFiles() of a header with the extension `header` that keeps its pixels in "name.PLAIN", compressed
		/// in "name.PACKED"; none for a path of another extension.
		static std::vector<std::string> pixelFiles(const std::string& path, const std::string& header, const std::string& plain,
		                                           const std::string& packed, std::optional<bool> compressed);
		/// Marks the run failed and logs the message as an error under the category.
		void reportFailure(const std::string& category, const std::string& message);

		int m_ioMode;
		int m_supportedLocations;
		class LocationParameter : public Parameter<std::string>
		{
		public:
			explicit LocationParameter(Configurable* owner)
			    : Parameter<std::string>("location", "", owner)
			{
				setType(PropertiesDetail::Path);
			}
			bool isRequired() const override { return true; }
		};
		LocationParameter m_location{this};
		std::vector<std::string> m_passedOver;
	};
} // namespace Quorvane
