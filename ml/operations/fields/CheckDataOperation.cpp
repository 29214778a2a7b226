/*
 * Compares image sets and label maps with configured expectations and hands them back unchanged.
 * The item-level process first stores the item's first non-target image in m_reference, then runs
 * the base class processing, in which processImages sends targets to checkLabel and other sets to
 * checkInput. Both pass their results with a message to checkCondition, which logs or throws. With
 * fail_on_error the first failed test ends the run; without it the remaining tests still run and
 * every failure is logged.
 */
#include "ml/operations/fields/CheckDataOperation.h"

#include "host/core/Log.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "ml/DataItem.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kCheckDataOperationCategory = "ML.CheckDataOperation";

		/// A number as a standard stream writes it (six significant digits, no trailing zeros).
		template <typename T> std::string text(T value)
		{
			std::ostringstream out;
			out << value;
			return out.str();
		}

		/// Three numbers, each right-aligned to the width of the widest, separated by one space.
		std::string aligned(const Eigen::Vector3i& v)
		{
			// The width has to be known for all three numbers before the first one is padded:
			// (128, 64, 1) gives width 3 and the text "128  64   1".
			size_t width = 0;
			for (int a = 0; a < 3; ++a)
				width = std::max(width, text(v[a]).size());
			std::string out;
			for (int a = 0; a < 3; ++a)
			{
				const std::string t = text(v[a]);
				out += (a ? " " : "") + std::string(width - t.size(), ' ') + t;
			}
			return out;
		}

		// Tests the highest axis first, so an axis of size 1 below it does not lower the result:
		// 256x256x1 is 2D, 64x1x1 is 1D and 1x1x5 counts as 3D.
		int dimensionality(const ImageDescriptor& d)
		{
			return d.slices >= 2 ? 3 : d.height >= 2 ? 2 : 1;
		}
	} // namespace

	// The initialisers follow the member order of the header, not the argument order:
	// checkLabelValuesAreSubset is the last argument, while its member comes right after
	// p_labelValues. The values given there leave every check switched off.
	CheckDataOperation::CheckDataOperation(int numDimensions, int numImages, int numChannels, std::string dataType,
	                                       const Eigen::Vector3i& dimensions, const Eigen::Vector3d& spacing, bool labelMatchInput,
	                                       std::string labelType, std::vector<int> labelValues, const Eigen::Vector3i& labelDimensions,
	                                       int labelChannels, bool checkRotationMatrix, bool checkDeformation, bool checkShiftScale,
	                                       bool failOnError, std::string savePathOnError, bool checkLabelValuesAreSubset)
	    : Operation("CheckDataOperation", ProcessingPolicy::Everything)
	    , p_numDimensions("num_dimensions", 0, this)
	    , p_numImages("num_images", 0, this)
	    , p_numChannels("num_channels", 0, this)
	    , p_dataType("data_type", "", this)
	    , p_dimensions("dimensions", Eigen::Vector3i::Zero(), this)
	    , p_spacing("spacing", Eigen::Vector3d::Zero(), this)
	    , p_labelMatchInput("label_match_input", false, this)
	    , p_labelType("label_type", "", this)
	    , p_labelValues("label_values", {}, this)
	    , p_checkLabelValuesAreSubset("check_label_values_are_subset", false, this)
	    , p_labelDimensions("label_dimensions", Eigen::Vector3i::Zero(), this)
	    , p_labelChannels("label_channels", 0, this)
	    , p_checkRotationMatrix("check_rotation_matrix", false, this)
	    , p_checkDeformation("check_deformation", false, this)
	    , p_checkShiftScale("check_shift_scale", false, this)
	    , p_failOnError("fail_on_error", true, this)
	    , p_savePathOnError("save_path_on_error", "", this)
	{
		p_savePathOnError.setType(PropertiesDetail::Path);
		// The constructor arguments reach the parameters only through these assignments. A new
		// parameter needs its initialiser above and a line here, or its argument has no effect.
		p_numDimensions = numDimensions;
		p_numImages = numImages;
		p_numChannels = numChannels;
		p_dataType = dataType;
		p_dimensions = dimensions;
		p_spacing = spacing;
		p_labelMatchInput = labelMatchInput;
		p_labelType = labelType;
		p_labelValues = labelValues;
		p_labelDimensions = labelDimensions;
		p_labelChannels = labelChannels;
		p_checkRotationMatrix = checkRotationMatrix;
		p_checkDeformation = checkDeformation;
		p_checkShiftScale = checkShiftScale;
		p_failOnError = failOnError;
		p_savePathOnError = savePathOnError;
		p_checkLabelValuesAreSubset = checkLabelValuesAreSubset;
	}

	void CheckDataOperation::process(DataItem& item)
	{
		// processImages sees one set at a time, so the image that labels are compared with must be
		// found before the base class starts. The member holds state for a single call, which
		// means one object can work on only one item at a time.
		m_reference.reset();
		for (const auto& [name, element] : item.elements())
			if (auto* image = dynamic_cast<ImageElement*>(element.get()); image && !image->isTarget())
			{
				// The first non-target image element ends the search even if it holds no set;
				// checkLabel then finds no reference and warns.
				m_reference = image->sis();
				break;
			}
		try
		{
			Operation::process(item);
		}
		catch (...)
		{
			// A failed check leaves through here in normal use. The reference is dropped on this
			// path too, so that the operation neither keeps the item's image alive nor compares
			// later labels with it.
			m_reference.reset();
			throw;
		}
		m_reference.reset();
	}

	std::shared_ptr<SharedImageSet> CheckDataOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return images;
		// The target tag alone decides which group of expectations applies; a label map without
		// the tag is checked as an input.
		if (isTarget(*images))
			checkLabel(images);
		else
			checkInput(images);
		return images;
	}

	std::string CheckDataOperation::freshReportPath() const
	{
		namespace fs = std::filesystem;
		const fs::path path(p_savePathOnError.value());
		std::error_code ec;
		// With the error code overload a failed lookup does not throw but counts as "not there",
		// so the path is then taken as free.
		if (!fs::exists(path, ec))
			return path.string();
		// Counts up until a name is free: with "bad.qvx" and "bad_1.qvx" present, the report goes
		// to "bad_2.qvx".
		for (int n = 1;; ++n)
		{
			const std::string candidate = IoAlgorithmRegistry::instance().derivedPath(path.string(), "_" + std::to_string(n));
			if (!fs::exists(candidate, ec))
				return candidate;
		}
	}

	void CheckDataOperation::checkCondition(const std::string& message, bool passed, const std::shared_ptr<SharedImageSet>& images) const
	{
		if (passed)
			return;
		// In logging mode the method returns before the save step, so save_path_on_error has an
		// effect only together with fail_on_error.
		if (!p_failOnError.value())
		{
			QV_LOG_ERROR(kCheckDataOperationCategory, "{}", message);
			return;
		}
		if (images && !p_savePathOnError.value().empty())
		{
			const std::string path = freshReportPath();
			// Only the native writer fills this text. When a writer from the registry fails it
			// stays empty, and the exception message then ends after the path.
			std::string error;
			// A name of another format (".nii.gz") gets that format; the native file is kept for its own name and for
			// names that no writer takes.
			const auto& registry = IoAlgorithmRegistry::instance();
			const DataList data{images.get()};
			const bool saved = registry.compatibleSavers(path, data).empty() || IoAlgorithm::hasExtension(path, {"qvx"})
			                       ? QuorvaneFile::saveFile(path, data, 0, &error)
			                       : registry.save(path, data);
			if (saved)
				QV_LOG_ERROR(kCheckDataOperationCategory, "Saved offending image to {}", path);
			else
				QV_LOG_ERROR(kCheckDataOperationCategory, "Could not save offending image to {}: {}", path, error);
			// The failure is often the only line a user sees: it says where the report went, or that it could not go.
			throwOperationError(message + (saved ? " Saved offending image to " + path
			                                     : " Could not save offending image to " + path + (error.empty() ? "" : ": " + error)));
		}
		throwOperationError(message);
	}

	std::optional<std::string> CheckDataOperation::checkType(PixelType type, bool isLabel) const
	{
		// An empty expectation switches the check off before the type is looked at, so even an
		// unknown pixel type passes then.
		const std::string& expected = isLabel ? p_labelType.value() : p_dataType.value();
		if (expected.empty())
			return std::nullopt;
		std::string name;
		switch (type)
		{
		case PixelType::Byte:
			name = "int8";
			break;
		case PixelType::UByte:
			name = "uint8";
			break;
		case PixelType::Short:
			name = "int16";
			break;
		case PixelType::UShort:
			name = "uint16";
			break;
		case PixelType::Int:
			name = "int32";
			break;
		case PixelType::UInt:
			name = "uint32";
			break;
		case PixelType::Float:
			name = "float";
			break;
		case PixelType::Double:
			name = "double";
			break;
		default:
			return std::string("image has unknown type");
		}
		// The comparison is exact, so the expected type must be spelled like the names above:
		// "float" matches, "float32" does not.
		if (name == expected)
			return std::nullopt;
		return "image type is '" + name + "'";
	}

	void CheckDataOperation::checkInput(const std::shared_ptr<SharedImageSet>& images) const
	{
		const int frames = images->size();
		// The count belongs to the whole set and is tested once; everything in the loop is tested
		// per frame. For the integer expectations a value below 1 means "not checked".
		checkCondition("Input has " + text(frames) + " images.", p_numImages.value() < 1 || frames == p_numImages.value(), images);
		const Eigen::Vector3d expectedSpacing = p_spacing.value();
		for (const auto& frame : images->images())
		{
			const ImageDescriptor& d = frame->descriptor();
			const int dim = dimensionality(d);
			checkCondition("Input is " + text(dim) + "D.", p_numDimensions.value() < 1 || dim == p_numDimensions.value(), images);
			checkCondition("Input has " + text(d.channels) + " channel.", p_numChannels.value() < 1 || d.channels == p_numChannels.value(),
			               images);

			const Eigen::Vector3d s = d.spacing;
			const bool spacingOff = (expectedSpacing.array().abs() <= 1e-12).all();
			// Both sides are squared, so the allowed distance is a thousandth of the length of the
			// shorter spacing vector. For an expected (1, 1, 1) the limit is 3e-6: a spacing of
			// (1, 1, 1.001) differs by 1e-6 and passes, (1, 1, 1.002) differs by 4e-6 and fails.
			// All three expected components must be zero to switch the check off.
			const double tolerance = 1e-6 * std::min(s.squaredNorm(), expectedSpacing.squaredNorm());
			checkCondition("Input has spacing (" + text(s.x()) + ", " + text(s.y()) + ", " + text(s.z()) + ").",
			               spacingOff || (s - expectedSpacing).squaredNorm() <= tolerance, images);

			// checkType returns a text only on a mismatch, hence the fixed false as the result.
			if (const auto mismatch = checkType(d.pixelType, false))
				checkCondition("Input " + *mismatch, false, images);

			const Eigen::Vector3i size = d.dimensions();
			// Only an all-zero expectation is skipped. There is no wildcard for a single axis:
			// (256, 256, 0) demands a third size of 0.
			checkCondition("Input has wrong dimension (" + text(size.x()) + ", " + text(size.y()) + ", " + text(size.z()) + ").",
			               p_dimensions.value().isZero() || p_dimensions.value() == size, images);

			bool unrotated = true;
			const Eigen::Matrix4d pose = frame->matrixToWorld();
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
				{
					const double m = pose(r, c);
					// The upper left 3x3 block must be the identity within about 1e-12. A diagonal
					// entry of 2 or -1 therefore fails as well, while the translation column is
					// not looked at.
					unrotated = unrotated && (r == c ? std::abs(m - 1.0) <= 1e-12 * std::min(std::abs(m), 1.0) : std::abs(m) <= 1e-12);
				}
			checkCondition("Input has a rotation matrix.", !p_checkRotationMatrix.value() || unrotated, images);
			checkCondition("Input has a deformation.", !p_checkDeformation.value() || !frame->deformation(), images);
			// Scale and shift are compared exactly, without a tolerance, and share one switch.
			checkCondition("Input has scale " + text(d.scale) + ", expected 1.0.", !p_checkShiftScale.value() || d.scale == 1.0, images);
			checkCondition("Input has shift " + text(d.shift) + ", expected 0.0.", !p_checkShiftScale.value() || d.shift == 0.0, images);
		}
	}

	void CheckDataOperation::checkLabel(const std::shared_ptr<SharedImageSet>& labels) const
	{
		const std::vector<int>& values = p_labelValues.value();
		for (int i = 0; i < labels->size(); ++i)
		{
			const SharedImage& frame = *labels->get(i);
			const ImageDescriptor& d = frame.descriptor();
			if (p_labelMatchInput.value())
			{
				// Label frame i is compared with image frame i, which makes sense only for equal
				// frame counts. Otherwise, or when processImages is called without an item, the
				// comparison is replaced by a warning.
				if (m_reference && m_reference->size() == labels->size())
				{
					const bool match = m_reference->get(i)->descriptorWorld().isSpatiallyCompatible(frame.descriptorWorld());
					if (!match)
						QV_LOG_ERROR("", "Image {} / Label {}", m_reference->describe(), labels->describe());
					checkCondition("Label descriptor does not match the image descriptor", match, labels);
				}
				else
					warnOperationUnexpectedBehaviour(
					    "No compatible reference image was found - option 'label_match_input' will be skipped");
			}
			checkCondition("Label has " + text(d.channels) + " channels.",
			               p_labelChannels.value() < 1 || d.channels == p_labelChannels.value(), labels);
			if (const auto mismatch = checkType(d.pixelType, true))
				checkCondition("Label " + *mismatch, false, labels);
			const Eigen::Vector3i size = d.dimensions();
			checkCondition("Label has wrong dimensions: [" + aligned(size) + "], expected: [" + aligned(p_labelDimensions.value()) + "].",
			               p_labelDimensions.value().isZero() || p_labelDimensions.value() == size, labels);
			checkCondition("Label has scale " + text(d.scale) + ", expected 1.0.", !p_checkShiftScale.value() || d.scale == 1.0, labels);
			checkCondition("Label has shift " + text(d.shift) + ", expected 0.0.", !p_checkShiftScale.value() || d.shift == 0.0, labels);

			if (values.empty())
				continue;
			// One flag per configured value, started anew for each frame but shared by its
			// channels: every frame must hold all the listed values, though they may be spread
			// over its channels.
			std::vector<uint8_t> present(values.size(), 0);
			int64_t unexpected = 0;
			for (int c = 0; c < d.channels; ++c)
			{
				const std::vector<double> v = ChannelValues::readDouble(*frame.mem(), c);
				const int64_t n = static_cast<int64_t>(v.size());
#pragma omp parallel for schedule(static) reduction(+ : unexpected) if (double(n) * double(values.size()) > 1e6)
				// Runs in parallel only above a million comparisons: 512x512 pixels with 3 values
				// (786432) stay serial, with 4 values (1048576) they do not. The loop only
				// collects results and the checks follow after it, because an exception must not
				// leave an OpenMP region.
				for (int64_t k = 0; k < n; ++k)
				{
					bool listed = false;
					// The search goes on after a hit, so that a value listed twice gets both of
					// its flags set.
					for (size_t j = 0; j < values.size(); ++j)
						if (v[size_t(k)] == double(values[j]))
						{
							listed = true;
#pragma omp atomic write
							present[j] = 1;
						}
					// Zero counts as background and is accepted without being listed; NaN equals
					// nothing and is counted as unexpected.
					if (!listed && v[size_t(k)] != 0.0)
						++unexpected;
				}
			}
			// With values {1, 2} and pixels 0, 1 and 3, the flags are {1, 0} and unexpected is 1.
			// The missing 2 is reported first; with the subset option only the unexpected 3 is.
			if (!p_checkLabelValuesAreSubset.value())
				for (size_t j = 0; j < values.size(); ++j)
					checkCondition("Label does not contain value '" + text(values[j]) +
					                   "'. Use check_label_values_are_subset to only check for unexpected values.\t",
					               present[j] != 0, labels);
			checkCondition("Label contains unexpected value.", unexpected == 0, labels);
		}
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(CheckDataOperation);
