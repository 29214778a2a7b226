/*
 * Looks up the padding recorded under one identifier and crops it off again by running a pad
 * operation with negated sizes. processImages first hands the input back in the cases with nothing
 * to undo, then checks the recorded entries against the frame count, and only then processes
 * frames. Each entry turns the working set into a new one that feeds the next entry, and the last
 * working set is the result. The sizes travel through the one m_pad, rewritten for every frame.
 */
#include "ml/operations/padding/UndoPaddingOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/padding/PadOperation.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	UndoPaddingOperation::UndoPaddingOperation(const std::string& targetIdentifier)
	    : Operation("UndoPaddingOperation", ProcessingPolicy::Everything)
	    , m_pad(std::make_unique<PadOperation>())
	{
		p_targetIdentifier = targetIdentifier;
	}

	// Defined here because the header only forward-declares PadOperation, and unique_ptr needs the
	// complete type to delete it.
	UndoPaddingOperation::~UndoPaddingOperation() = default;

	std::shared_ptr<SharedImageSet> UndoPaddingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		const std::string& identifier = p_targetIdentifier.value();
		if (identifier.empty())
		{
			warnOperationUnexpectedBehaviour("No target identifier specified. Skipping UndoPadding.");
			return images;
		}
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const auto* inversion = images->components().get<InversionComponent>();
		if (!inversion)
		{
			warnOperationUnexpectedBehaviour("Input has no Inversion data component. No padding was performed on this image.");
			return images;
		}
		const InversionComponent::InversionInfo* info = inversion->getInversionInfo(identifier);
		if (!info)
		{
			warnOperationUnexpectedBehaviour(fmt::format("InversionComponent has no info associated with the identifier `{}`", identifier));
			return images;
		}
		if (!info->context)
		{
			warnOperationUnexpectedBehaviour("InversionComponent has an associated info with no context properties");
			return images;
		}
		PaddingDoneDataComponent record;
		// Rebuilds the typed entries from the stored context properties. With an empty entry list
		// the loops below do nothing, and the result is a new set sharing the input's frames.
		record.configure(&*info->context);
		const std::vector<PaddingDoneInfo> entries = record.paddingDoneInfos;

		// Every entry must describe exactly the frames at hand before any frame is cut.
		const int frames = images->size();
		for (const PaddingDoneInfo& entry : entries)
		{
			if (entry.originalDescriptors.size() != size_t(frames))
				throwOperationError(fmt::format("Padding was performed on an image with {} frames. Cannot undo it on image with {} frames.",
				                                entry.originalDescriptors.size(), frames));
			// padSizes is indexed by frame number further down, so a shorter list would be read
			// past its end.
			if (entry.padSizes.size() != entry.originalDescriptors.size())
				throwOperationError(fmt::format("The padding record holds {} pad sizes for {} frames.", entry.padSizes.size(),
				                                entry.originalDescriptors.size()));
		}

		prepareInputForDevice(*images);
		// The frames are only read, never written: the working set shares them instead of copying the pixels.
		std::shared_ptr<SharedImageSet> working = images->clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < frames; ++i)
			working->add(images->getShared(i));
		for (const PaddingDoneInfo& entry : entries)
		{
			auto next = working->clone(SharedImageSet::CloneWithoutFrames);
			for (int i = 0; i < frames; ++i)
			{
				// A one-frame set with the input's modality and components, so label maps take the label settings.
				auto single = std::shared_ptr<SharedImageSet>(images->clone(SharedImageSet::CloneWithoutFrames));
				single->add(working->getShared(i));
				const PaddingDoneInfo::PadSize& amounts = entry.padSizes[size_t(i)];
				// A recorded pair (3, 5) becomes (-3, -5), so an axis that was padded from 100 to
				// 108 goes back to 100.
				m_pad->p_padSizeX = Eigen::Vector2i(-amounts.x);
				m_pad->p_padSizeY = Eigen::Vector2i(-amounts.y);
				m_pad->p_padSizeZ = Eigen::Vector2i(-amounts.z);
				// The sizes were assigned directly and not through configure, so the parameters
				// are checked here before they are used.
				m_pad->checkParams();
				next->add(m_pad->processImages(single)->getShared(0));
			}
			working = std::move(next);
		}
		return working;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(UndoPaddingOperation);
