/*
 * Adds overlapping patches into a float accumulator, adds their weights or hit counts into a
 * second image, and divides one by the other to get the full image back. The set-based path,
 * processImages, groups patches by source grid, checks them all, then accumulates, normalises and
 * casts one group at a time. The incremental path forwards to m_recombination, which holds state
 * between calls: set-up comes first, then the patches, then the finalising call, all under one
 * unchanged mode.
 */
#include "ml/operations/patches/RecombinePatchesOperation.h"

#include "host/core/EnumText.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Exceptions.h"

#include <algorithm>

namespace Quorvane::ML
{
	using namespace Patching;

	namespace
	{
		const std::string kPrefix = "[RecombinePatchesOperation] ";
	} // namespace

	namespace
	{
		// One table serves both directions of the text conversion and the number check in
		// configure, so a new mode has to be entered here to be accepted, and also in the list of
		// names in the constructor. As a function-local static it is built on first use and does
		// not depend on the initialisation order of other files.
		const EnumText<RecombineMode>& recombineModes()
		{
			static const EnumText<RecombineMode> t("recombine mode",
			                                       {{RecombineMode::Default, "Default"}, {RecombineMode::Weighted, "Weighted"}});
			return t;
		}
	} // namespace

	std::string recombineModeToString(RecombineMode mode)
	{
		return recombineModes().toText(mode);
	}

	RecombineMode stringToRecombineMode(const std::string& text)
	{
		if (auto mode = recombineModes().find(text))
			return *mode;
		throw ParamException(kPrefix + "Invalid recombine mode: " + text);
	}

	// The three callbacks capture `this`: m_recombination asks this very object for the device,
	// the OpenGL check and error reporting, so it must not be used beyond this object's lifetime.
	RecombinePatchesOperation::RecombinePatchesOperation(RecombineMode mode, ComputingDevice device)
	    : Operation("RecombinePatchesOperation", ProcessingPolicy::Everything)
	    , p_mode("mode", RecombineMode::Default, this, ParamRequired::No, &recombineModeToString, &stringToRecombineMode,
	             {"Default", "Weighted"})
	    , m_recombination({[this](const SharedImageSet* set) { return deviceFor(set); }, [this] { requireOpenGl(); },
	                       [this](const std::string& text) { throwOperationError(text); }})
	{
		p_mode = mode;
		setComputingDevice(device);
	}

	RecombinePatchesOperation::~RecombinePatchesOperation() = default;

	bool RecombinePatchesOperation::configure(const Properties& properties)
	{
		// The parameter takes any number as it is: a number that names no mode must not reach it, so that
		// the configuration always reads back. Unknown texts are refused by the parameter itself.
		int number = 0;
		// With mode = 7 the method returns before Operation::configure has seen any key, so the
		// other parameters keep their values too.
		if (properties.param("mode", number) && !recombineModes().contains(static_cast<RecombineMode>(number)))
		{
			QV_LOG_ERROR(logCategory(), "{}Invalid recombine mode: {}", kPrefix, number);
			return false;
		}
		return Operation::configure(properties);
	}

	// ---- kernels -------------------------------------------------------------------------------------------

	void RecombinePatchesOperation::recombineSinglePatch(const SharedImage& patchImage, const SharedImage* patchWeight,
	                                                     const RegionOfInterest& roi, SharedImage& recombinationImage,
	                                                     SharedImage& recombinationWeights, RecombineMode mode, ImageMath::DeviceStrategy device)
	{
		addPatch(patchImage, patchWeight, roi, recombinationImage, recombinationWeights, mode, device);
	}

	std::unique_ptr<SharedImage> RecombinePatchesOperation::normalizeAndCastBack(SharedImage& recombinationImage,
	                                                                             const SharedImage& recombinationWeights,
	                                                                             PixelType pixelType, double shift, double scale,
	                                                                             RecombineMode, ImageMath::DeviceStrategy device)
	{
		// The division has to come first: castBack rounds to the target type, and for float it
		// moves the accumulator into the result.
		normalize(recombinationImage, recombinationWeights, device);
		return castBack(recombinationImage, pixelType, shift, scale, device);
	}

	// ---- whole patch sets ------------------------------------------------------------------------------------

	std::shared_ptr<SharedImageSet> RecombinePatchesOperation::processImages(std::shared_ptr<SharedImageSet> input) const
	{
		// A single image is returned before the record is looked up, so it needs no
		// PatchesFromImageDataComponent.
		if (inputIsEmptyOrNull(input.get()) || input->size() == 1)
			return input;
		const auto* record = input->components().get<PatchesFromImageDataComponent>();
		if (!record)
			throwOperationError("Cannot recombine input images without PatchesFromImageDataComponent, specifying the location of each "
			                    "patch in the original image. This operation is typically used in conjunction with "
			                    "SplitIntoPatchesOperation.");
		const std::vector<PatchInfo> infos = record->patchInfos;
		// infos[i] describes image i of the input. All indexing below relies on the two having the
		// same length.
		if (infos.size() != size_t(input->size()))
			throwOperationError("Number of patch infos doesn't match the number of patches");

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*input);
		const RecombineMode m = mode();

		// One group per source geometry, in the order of the groups' first patches. The whole grid counts:
		// sources of other sizes placed alike must not share one image.
		std::vector<std::vector<size_t>> groups;
		// Each patch is compared with the first member of every existing group. Patches from
		// sources A, B, A give the groups {0, 2} and {1}, and the output then holds A's image
		// before B's.
		for (size_t i = 0; i < infos.size(); ++i)
		{
			auto it = std::find_if(groups.begin(), groups.end(),
			                       [&](const std::vector<size_t>& g)
			                       { return infos[g.front()].originalDescriptor.isSpatiallyCompatible(infos[i].originalDescriptor); });
			if (it == groups.end())
				groups.push_back({i});
			else
				it->push_back(i);
		}

		struct GroupImages
		{
			ImageDescriptor recombination;
			ImageDescriptor weights;
		};
		// Describes the accumulator and the weight image of a group without allocating either, so
		// that the checks can run before any memory is taken.
		auto imagesOf = [&](const std::vector<size_t>& group)
		{
			const SharedImage& first = *input->get(static_cast<int>(group.front()));
			GroupImages g;
			g.recombination = infos[group.front()].originalDescriptor.descriptor;
			g.recombination.pixelType = PixelType::Float;
			// The size comes from the source image but the channel count from the patches, since
			// the patches may carry another number of channels than the source had.
			g.recombination.channels = first.descriptor().channels;
			// Stored values are summed as they are, so the accumulator itself has a neutral shift
			// and scale.
			g.recombination.shift = 0.0;
			g.recombination.scale = 1.0;
			g.weights = g.recombination;
			// One weight per pixel is enough, because a patch covers all channels of a pixel
			// alike.
			g.weights.channels = 1;
			g.weights.pixelType = PixelType::Float;
			if (m != RecombineMode::Weighted)
			{
				// In Default mode a pixel's weight is the number of patches covering it. The bound
				// after the last region holds for the whole group and selects a pixel type that
				// can count that far. Weighted sums are fractional and stay float.
				Patching::HitBound hits;
				int64_t bound = 0;
				for (size_t k : group)
					bound = hits.add(infos[k].roi);
				g.weights.pixelType = countTypeFor(bound);
			}
			return g;
		};

		// Every patch is checked before any work starts.
		std::vector<GroupImages> groupImages;
		for (const auto& group : groups)
		{
			// The reference is valid only until the next emplace_back may reallocate the vector,
			// so it must not be kept beyond this iteration.
			const GroupImages& g = groupImages.emplace_back(imagesOf(group));
			for (size_t k : group)
			{
				const ImageDescriptor& patch = input->get(static_cast<int>(k))->descriptor();
				// Only the descriptor of the weight map is needed for the check; no map is built
				// yet.
				const ImageDescriptor map = weightMapDescriptor(patch);
				checkPatchInputs(patch, &map, infos[k].roi, g.recombination, g.weights, m);
			}
		}

		std::shared_ptr<SharedImageSet> output = input->clone(SharedImageSet::CloneWithoutFrames);
		Progress::Task task(m_progress, static_cast<int>(infos.size()), "Recombining patches");
		// Lives across all groups, so that patches in different groups can use the same map.
		Patching::WeightMapCache maps;
		for (size_t i = 0; i < groups.size(); ++i)
		{
			const std::vector<size_t>& group = groups[i];
			const GroupImages& g = groupImages[i];
			const SharedImage& first = *input->get(static_cast<int>(group.front()));
			const Eigen::Matrix4d& toWorld = infos[group.front()].originalDescriptor.matrixToWorld;
			std::unique_ptr<SharedImage> recombination = createImage(g.recombination, toWorld, device);
			std::unique_ptr<SharedImage> weights = createImage(g.weights, toWorld, device);
			for (size_t k : group)
			{
				const SharedImage& patch = *input->get(static_cast<int>(k));
				const SharedImage* map = m == RecombineMode::Weighted ? &maps.get(patch, device) : nullptr;
				// Where two patches hold 10 and 20 for a pixel, Default mode sums 30 with 2 hits,
				// which gives 15. With weights 0.25 and 0.75 the sum is 17.5 over a weight of 1,
				// which an integer type rounds to 18.
				recombineSinglePatch(patch, map, infos[k].roi, *recombination, *weights, m, device);
				task.incrementStep();
				// Cancelling throws, so the images finished so far are dropped and the caller
				// never gets a partial set.
				if (task.wasCanceled())
					throwOperationError("Recombination was canceled.");
			}
			// The weights go before the cast, so that the accumulator and the result are all that is held.
			normalize(*recombination, *weights, device);
			weights.reset();
			// The group's first patch decides the pixel type, shift and scale of the whole
			// recombined image.
			const ImageDescriptor& d = first.descriptor();
			output->add(std::shared_ptr<SharedImage>(castBack(*recombination, d.pixelType, d.shift, d.scale, device)));
		}
		output->setModality(input->modality());
		return output;
	}

	// ---- incremental recombination -------------------------------------------------------------------------

	void RecombinePatchesOperation::setupRecombinationOutput(const DataItem& prediction, const SharedImageSet* referenceFrame)
	{
		// An empty plan stands for regions that are not known in advance.
		setupRecombinationOutput(prediction, referenceFrame, {});
	}

	void RecombinePatchesOperation::setupRecombinationOutput(const DataItem& prediction, const SharedImageSet* referenceFrame,
	                                                         const std::vector<RegionOfInterest>& plannedRegions)
	{
		// The current mode is handed over here and kept by m_recombination; checkSetupMode
		// compares later calls against it.
		m_recombination.setupOnFrame(prediction, referenceFrame, plannedRegions, mode());
	}

	bool RecombinePatchesOperation::weightsOnGrid(const std::string& field) const
	{
		return m_recombination.weightsOnGrid(field);
	}

	void RecombinePatchesOperation::checkSetupMode() const
	{
		// Before a set-up there is no mode to compare with, so the check passes and the call goes
		// on to m_recombination.
		if (m_recombination.isSetUp() && mode() != m_recombination.mode())
			throwOperationError("The recombine mode changed after `setupRecombinationOutput`; call it again to start over.");
	}

	void RecombinePatchesOperation::recombineSinglePatch(const DataItem& prediction, const RegionOfInterest& roi)
	{
		checkSetupMode();
		m_recombination.add(prediction, roi);
	}

	DataItem RecombinePatchesOperation::finalizeRecombinationOutput()
	{
		checkSetupMode();
		return m_recombination.finalize();
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RecombinePatchesOperation);
