/*
 * These free functions answer questions about image sets and data items and turn text from lists
 * and configuration files into usable data and paths. They hold no state between calls; what they
 * depend on outside their arguments is the file system, the resource system and the user settings.
 * Failures are told in different ways: a data list that cannot be read gives an empty map, a model
 * that cannot be found gives its own path back, and only the conversion to vectors throws an
 * exception itself. Image pointers handed out stay owned by the item they came from.
 */
#include "ml/DataUtils.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/core/Settings.h"
#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace Quorvane::ML
{
	namespace
	{
		/// Splits at tabs; inner empty pieces stay, a trailing empty piece (and so an empty line) gives nothing.
		std::vector<std::string> splitTabs(const std::string& line)
		{
			// For example "a\t\tb" gives "a", "" and "b", while "a\t" gives only "a". Just one
			// trailing piece is dropped, so "a\t\t" still gives "a" and "".
			std::vector<std::string> pieces = String::split(line, "\t", true);
			if (!pieces.empty() && pieces.back().empty())
				pieces.pop_back();
			return pieces;
		}

		/// Reads one line, dropping the carriage return of files written with CRLF line ends.
		bool readLine(std::istream& in, std::string& line)
		{
			// A last line without a line end is still delivered; false comes only when nothing is
			// left to read.
			if (!std::getline(in, line))
				return false;
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			return true;
		}

		/// This host has no GL backend, so no context is ever current on any thread.
		bool isGlContextCurrent()
		{
			return false;
		}

		// True for "C:/nets/a" and also for "C:a", since only the letter and the colon are looked
		// at. The cast matters because std::isalpha is undefined for negative char values, which
		// bytes of non-ASCII text can have.
		bool isDriveLetterPath(const std::string& path)
		{
			return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
		}
	} // namespace

	SharedImageSet* maybeGetReferenceImage(const DataItem& item)
	{
		// An explicit reference wins over everything derived from the elements, and the first such
		// component ends the search.
		for (const DataComponentBase* component : item.components().components())
			if (const auto* reference = dynamic_cast<const ReferenceImageDataComponent*>(component))
				return reference->referenceImage;

		if (const ImageElement* only = item.getIfOnly<ImageElement>())
			return only->sis().get();

		// An element stored under two field names is listed once, so the size test below counts
		// distinct elements, not fields.
		std::vector<const ImageElement*> elements;
		for (const auto& [field, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get());
			    image && std::find(elements.begin(), elements.end(), image) == elements.end())
				elements.push_back(image);
		if (elements.size() < 2)
			return nullptr;
		const auto candidate = elements.front()->sis();
		if (!candidate)
			return nullptr;
		// Every element must match the first one image by image: with sets of 3 and 3 images all
		// three pairs are compared, with 3 and 2 the answer is null at once.
		for (const ImageElement* element : elements)
		{
			const auto images = element->sis();
			if (!images || images->size() != candidate->size())
				return nullptr;
			for (int i = 0; i < images->size(); ++i)
				if (!images->get(i)->descriptorWorld().isSpatiallyCompatible(candidate->get(i)->descriptorWorld()))
					return nullptr;
		}
		// The local shared handle ends with this return, so the pointer is good only while the
		// item's element still holds the set.
		return candidate.get();
	}

	bool isTarget(const SharedImageSet& images)
	{
		for (const DataComponentBase* component : images.components().components())
			if (dynamic_cast<const TargetTag*>(component))
				return true;
		return false;
	}

	void tagAsTarget(SharedImageSet& images)
	{
		images.components().getOrCreate<TargetTag>();
	}

	void untagAsTarget(SharedImageSet& images)
	{
		images.components().erase<TargetTag>();
	}

	bool isSemanticSegmentationMap(const SharedImageSet& images)
	{
		return images.modality() == Data::LABEL;
	}

	bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowManyChannels,
	                    std::function<void(std::string&&)>&& onFallback)
	{
		// Nothing to process means no GPU, and onFallback is not called, since no image was
		// refused.
		if (!images || images->empty())
			return false;
		// Because isGlContextCurrent() answers false here, only ForceGPU gets as far as the image
		// checks below; the other settings leave silently with false.
		switch (device)
		{
		case ComputingDevice::ForceGPU:
			break;
		case ComputingDevice::GPUIfOpenGl:
			if (!isGlContextCurrent())
				return false;
			break;
		case ComputingDevice::GPUIfGlImage:
			if (!isGlContextCurrent() || !images->hasGl(-1))
				return false;
			break;
		default:
			return false;
		}

		for (const auto& image : images->images())
		{
			const ImageDescriptor& d = image->descriptor();
			// The first matching reason is the one reported: a Double image with 8 channels is
			// refused for its channels unless allowManyChannels is set, and then for its type.
			const char* reason = nullptr;
			if (!allowManyChannels && d.channels > 4)
				reason = "with more than 4 channels.";
			else if (d.dimension() == 1)
				reason = "with only 1 dimension.";
			else if (d.pixelType == PixelType::Double)
				reason = "of type 'Double'.";
			else if (d.pixelType == PixelType::UInt)
				reason = "of type 'UInt'.";
			else if (d.pixelType == PixelType::Int)
				reason = "of type 'Int'.";
			if (reason)
			{
				// onFallback must hold a callable, since calling an empty std::function throws
				// std::bad_function_call. The first refused image decides for the whole set, so it
				// is called at most once.
				onFallback(std::string("has to use fallback to CPU, encountered ") + reason);
				return false;
			}
		}
		return true;
	}

	std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images)
	{
		std::vector<std::vector<float>> out;
		out.reserve(static_cast<size_t>(images.size()));
		for (int i = 0; i < images.size(); ++i)
		{
			// Checked per image before the cast below, as reading other pixel types through a
			// float pointer would be undefined.
			const MemImage* mem = images.mem(i);
			if (!mem || mem->descriptor().pixelType != PixelType::Float)
				throw std::runtime_error("convertSharedImageSetToVectors input must be float");
			const auto* values = static_cast<const float*>(mem->data());
			out.emplace_back(values, values + mem->numberOfElements());
		}
		return out;
	}

	std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns)
	{
		const char* const category = "ML.Utils.readDataList";
		// Made absolute here so that the returned paths keep their meaning if the working
		// directory changes later.
		const std::string baseFolder = Filesystem::Path(path).parentDirectory().makeAbsolute().str();

		std::ifstream in(path);
		if (!in)
		{
			QV_LOG_ERROR(category, "{}", "Couldn't open datalist: " + path);
			return {};
		}
		std::string line;
		if (!readLine(in, line) || line.empty() || line.front() != '#')
		{
			QV_LOG_ERROR(category, "datalist file didn't start with '#', make sure it has a header");
			return {};
		}

		// The '#' is cut off before splitting: "#image\tlabel" gives the columns "image" and
		// "label".
		const std::vector<std::string> names = splitTabs(line.substr(1));
		std::vector<bool> isPathColumn(names.size());
		for (size_t j = 0; j < names.size(); ++j)
			isPathColumn[j] = std::find(pathColumns.begin(), pathColumns.end(), names[j]) != pathColumns.end();

		std::vector<std::vector<std::string>> columns(names.size());
		while (readLine(in, line))
		{
			std::vector<std::string> values = splitTabs(line);
			// Surplus values in a row are ignored and absent ones add nothing to their column.
			// With 3 columns, a row of 2 values extends only the first two, and an empty line
			// extends none.
			const size_t n = std::min(values.size(), names.size());
			for (size_t j = 0; j < n; ++j)
			{
				std::string& value = values[j];
				// An absolute path already names its file; prefixing it would break it.
				if (isPathColumn[j] && !Filesystem::Path(value).isAbsolute())
					value = fmt::format("{}/{}", baseFolder, value);
				columns[j].push_back(std::move(value));
			}
		}

		// Columns were gathered by position, so they get their names only now. When the header
		// repeats a name, the last column of that name is the one kept.
		std::map<std::string, std::vector<std::string>> result;
		for (size_t j = 0; j < names.size(); ++j)
			result[names[j]] = std::move(columns[j]);
		return result;
	}

	std::string modelPathToAbsoluteIfNotResource(const std::string& modelPath, const std::string& configPath)
	{
		if (modelPath.empty())
			return modelPath;
		if (String::startsWith(modelPath, "file:///"))
		{
			// The third slash starts a POSIX path; only a drive path ("file:///C:/...") loses it.
			std::string rest = modelPath.substr(7);
			if (isDriveLetterPath(rest.substr(1)))
				rest.erase(0, 1);
			return modelPathToAbsoluteIfNotResource(rest, configPath);
		}
		// The size test keeps a single quote character from counting as both the opening and the
		// closing one, which would make size() - 2 wrap around.
		if (modelPath.size() >= 2 && modelPath.front() == '"' && modelPath.back() == '"')
			return modelPathToAbsoluteIfNotResource(modelPath.substr(1, modelPath.size() - 2), configPath);

		const Filesystem::Path model(modelPath);
		if (model.isAbsolute() || Resource::locate(modelPath))
			return modelPath;

		// A relative configuration path may itself name a resource, so its neighbour is tried as a
		// resource name before any folder: "nets/run.cfg" with "a.pt" tries "nets/a.pt".
		const Filesystem::Path configFolder = Filesystem::Path(configPath).parentPath();
		if (!configPath.empty() && !configFolder.isAbsolute())
		{
			const Filesystem::Path joined = configFolder / model;
			if (Resource::locate(joined.str()))
				return joined.str();
		}

		const std::string defaultFolder = Settings::instance().value(defaultModelFolderSetting);
		QV_LOG_DEBUG("", "Looking for model `{}` in default folder for ML models: {}", modelPath, defaultFolder);

		// Order is precedence: a file beside the configuration hides one of the same name in the
		// default folder. An unset location is left out, so it cannot turn into a lookup relative
		// to the working directory.
		std::vector<Filesystem::Path> candidates;
		if (!configPath.empty())
			candidates.push_back(configFolder.makeAbsolute());
		if (!defaultFolder.empty())
			candidates.emplace_back(defaultFolder);
		for (const auto& folder : candidates)
		{
			const Filesystem::Path candidate = folder / model;
			if (candidate.exists())
				return candidate.str();
		}
		return modelPath;
	}
} // namespace Quorvane::ML
