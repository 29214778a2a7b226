/*
 * Turns one multi-channel blob image into one list of world positions per channel and wraps these
 * lists in coloured point clouds. compute() runs on the focus frame of the input, while other
 * algorithms may call extractKeypoints() directly, since it is const and leaves m_output alone.
 * Max and Mean are handled by the two helpers below, which reduce the whole frame at once;
 * LocalMax needs single-channel images, so the frame is split first and clustered channel by
 * channel. A refused image gives nullopt, whereas a channel without a keypoint gives an empty
 * list, and callers depend on that difference.
 */
#include "ml/algorithms/KeypointExtractionAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/gui/UniqueColors.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/SplitChannelsAlgorithm.h"
#include "ml/algorithms/detail/BlobValues.h"

#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kKeypointExtractionAlgorithmCategory = "ML.KeypointExtractionAlgorithm";
		using Positions = KeypointExtractionAlgorithm::Positions;

		/// The brightest pixel of every channel when it exceeds the cutoff. Counting starts at 0 in pixel
		/// (0, 0, 0), so a channel without a positive value has its maximum 0 there; ties keep the first pixel
		/// in memory order.
		std::vector<Positions> maxKeypoints(const SharedImage& image, const detail::BlobValues& values, double cutoff, bool refine)
		{
			std::vector<Eigen::Vector4i> where;
			const Eigen::VectorXd top = ImageMath::Array<const SharedImage>(image, true).max(&where);
			std::vector<Positions> out(static_cast<size_t>(values.channels));
			for (int c = 0; c < values.channels; ++c)
			{
				// With a negative cutoff such as -1, a channel without positive values still
				// passes the test below, because 0 > -1, and its keypoint lies at pixel (0, 0, 0).
				const bool positive = top[c] > 0.0;
				const double value = positive ? top[c] : 0.0;
				const Eigen::Vector3i pixel = positive ? Eigen::Vector3i(where[size_t(c)].head<3>()) : Eigen::Vector3i::Zero();
				// Float blobs are compared in their own precision.
				const bool above = values.isDouble ? value > cutoff : static_cast<float>(value) > static_cast<float>(cutoff);
				// The comparison is strict. A float pixel holding 0.1 is about 0.1000000015 as a
				// double and would beat a cutoff of 0.1 there; compared as floats the two are
				// equal and the channel stays empty.
				if (!above)
					continue;
				// Refinement can return a position between pixels, so both branches yield doubles
				// before the conversion to world coordinates.
				const Eigen::Vector3d p = refine ? detail::refineMaxPosition(values, pixel, c) : pixel.cast<double>();
				out[size_t(c)].push_back(image.pixelToWorld(p));
			}
			return out;
		}

		/// The intensity-weighted mean world position of every channel, from one image-math sum of
		/// (v·x, v·y, v·z, v) per channel; none where the weights sum to 0.
		std::vector<Positions> meanKeypoints(const SharedImage& image)
		{
			const int C = image.descriptor().channels;
			std::vector<size_t> valueChannels, coordinateChannels;
			for (int c = 0; c < C; ++c)
				for (size_t k = 0; k < 4; ++k)
				{
					// For two channels the lists become 0,0,0,0,1,1,1,1 and 0,1,2,3,0,1,2,3, which
					// pairs each value channel with x, y, z and the constant 1.
					valueChannels.push_back(size_t(c));
					coordinateChannels.push_back(k);
				}
			// The appended constant 1 is the fourth coordinate channel; multiplied by the value it
			// gives the plain weight, so a single sum delivers numerator and denominator together.
			const auto positions = ImageMath::combineChannels(ImageMath::makeCoordinates(image, ImageMath::CoordinateType::World), 1.0);
			const auto weighted = ImageMath::Array<const SharedImage>(image).swizzle(valueChannels) * positions.swizzle(coordinateChannels);
			const Eigen::VectorXd sums = weighted.sum();
			std::vector<Positions> out(static_cast<size_t>(C));
			for (int c = 0; c < C; ++c)
			{
				// The four sums of channel c start at 4 * c, following the order in which the
				// swizzle lists were filled. Weights 1 at x = 0 and 3 at x = 4 sum to 12 and 4,
				// giving a mean x of 3.
				const Eigen::Vector4d s = sums.segment<4>(4 * c);
				// This avoids a division by zero. A NaN sum is not equal to 0, so it passes on to
				// the finiteness check below.
				if (s[3] == 0.0)
					continue;
				const Eigen::Vector3d p = s.head<3>() / s[3];
				if (!p.allFinite())
				{
					QV_LOG_WARN(kKeypointExtractionAlgorithmCategory, "Channel {} holds values that are not finite; it gets no keypoint", c);
					continue;
				}
				out[size_t(c)].push_back(p);
			}
			return out;
		}
	} // namespace

	KeypointExtractionAlgorithm::KeypointExtractionAlgorithm(const SharedImageSet* input)
	    : input(input)
	{
		p_keypointExtractionMode.setLabel("Keypoint Extraction Mode");
		p_blobIntensityCutoff.setLabel("Blob Intensity Cutoff");
		p_minClusterDistance.setLabel("Min Cluster Distance");
		p_minClusterWeight.setLabel("Min Cluster Weight");
		// "Cluster Merging Mode" is shown by its key.
		p_clusterMergingMode.setAttribute("values", "Weighted Average, Keep Strongest");
		p_maxInternalClusters.setLabel("Max Internal Clusters");
		p_runSmoothing.setLabel("Run Smoothing");
		p_smoothingHalfKernel.setLabel("Smoothing Half Kernel");
		p_runIntensityRefinement.setLabel("Run Intensity-based Refinement");
		p_keypointExtractionMode.setAttribute("values", ExtractionModeNames);
		// Stored and shown as a number, so the order of the names in ExtractionModeNames has to
		// match the enum values.
		p_keypointExtractionMode.setType(PropertiesDetail::EnumNumber);
	}

	KeypointExtractionAlgorithm::~KeypointExtractionAlgorithm() = default;

	bool KeypointExtractionAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = data.getImages();
		if (data.size() != 1 || sets.size() != 1)
			return false;
		for (const auto& frame : sets.front()->images())
		{
			const PixelType t = storagePixelType(frame->descriptor().pixelType);
			if (t != PixelType::Float && t != PixelType::Double)
				return false;
		}
		// Without an out pointer the call only tests the data; with one, the caller receives a new
		// object that it has to delete.
		if (out)
			*out = new KeypointExtractionAlgorithm(sets.front());
		return true;
	}

	void KeypointExtractionAlgorithm::compute()
	{
		// Set first so that an early return reports a failure unless it names another status.
		m_status = Error;
		if (!input)
		{
			QV_LOG_ERROR(kKeypointExtractionAlgorithmCategory, "No valid input image provided.");
			m_status = IncompatibleInput;
			return;
		}
		const SharedImage* frame = input->get(-1);
		if (!frame)
		{
			QV_LOG_ERROR(kKeypointExtractionAlgorithmCategory, "The input image set holds no frame.");
			m_status = IncompatibleInput;
			return;
		}
		// A refused frame leaves no clouds behind, not even those of an earlier run.
		m_output.clear();
		const auto lists = extractKeypoints(*frame);
		if (!lists)
			return;

		const auto colors = Math::generateUniqueColors(static_cast<int>(lists->size()), false);
		// Empty lists get a cloud as well, which keeps the cloud index equal to the channel index.
		for (size_t i = 0; i < lists->size(); ++i)
		{
			const Positions& points = (*lists)[i];
			QV_LOG_INFO(kKeypointExtractionAlgorithmCategory, "Found {} instances of Label_{}", points.size(), i);
			auto cloud = std::make_unique<PointCloud>(points, 0, 0, "Label " + std::to_string(i));
			cloud->setColors(std::vector<Eigen::Vector3d>(points.size(), colors[i]));
			m_output.push_back(std::move(cloud));
		}
		signalOutputChanged.emitSignal();
		m_status = Success;
	}

	OwningDataList KeypointExtractionAlgorithm::takeOutput()
	{
		return OwningDataList::taking(m_output);
	}

	void KeypointExtractionAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		Algorithm::configuration(p);
		// The removal has to follow the base class call, which writes the parameters into p.
		if (p_keypointExtractionMode.value() != ExtractionMode::LocalMax)
			p->removeParam("minClusterDistance");
	}

	std::optional<std::vector<Positions>> KeypointExtractionAlgorithm::extractKeypoints(const SharedImage& image) const
	{
		const ExtractionMode mode = p_keypointExtractionMode.value();
		// May be empty for other pixel types. Mean never touches it, so only the other modes are
		// refused for that reason.
		const std::optional<detail::BlobValues> values = detail::BlobValues::of(*image.mem());
		if (mode != ExtractionMode::Mean && !values)
		{
			QV_LOG_ERROR(kKeypointExtractionAlgorithmCategory, "Blobs image must be FLOAT or DOUBLE. Aborting...");
			return std::nullopt;
		}
		const int C = image.descriptor().channels;
		switch (mode)
		{
		case ExtractionMode::Max:
			// Dereferencing values is allowed here because the check above has already returned
			// for a mode other than Mean without values.
			return maxKeypoints(image, *values, p_blobIntensityCutoff.value(), p_runIntensityRefinement.value());
		case ExtractionMode::Mean:
			return meanKeypoints(image);
		case ExtractionMode::LocalMax:
			break;
		// Reached when the stored number matches no enumerator.
		default:
			QV_LOG_ERROR(kKeypointExtractionAlgorithmCategory, "Unknown blob aggregation type");
			return std::nullopt;
		}

		std::vector<std::unique_ptr<SharedImageSet>> channels;
		if (C == 1)
			channels.push_back(std::make_unique<SharedImageSet>(detail::borrowFrame(image))); // read only: no copy
		else
		{
			// The set only borrows the frame, and the channel images are taken out of the result
			// before it goes out of scope, so they outlive this block.
			SharedImageSet whole(detail::borrowFrame(image));
			if (auto out = AlgorithmUtils::execute<SplitChannelsAlgorithm>(DataList{&whole}))
				channels = out->extractAllImages();
			if (channels.empty())
			{
				QV_LOG_ERROR(kKeypointExtractionAlgorithmCategory, "could not split blobs into channels images.");
				return std::nullopt;
			}
		}
		// The loop below indexes channels by blob channel, so a differing count would read past
		// the end or assign positions to the wrong class.
		if (int(channels.size()) != C)
		{
			QV_LOG_ERROR(kKeypointExtractionAlgorithmCategory, "number of channel images does not match number of blob channels.");
			return std::nullopt;
		}
		std::vector<Positions> out(static_cast<size_t>(C));
		for (int c = 0; c < C; ++c)
		{
			const auto clusters =
			    clusterSingleChannelBlob(channels[size_t(c)].get(), p_blobIntensityCutoff.value(), p_minClusterDistance.value(),
			                             p_minClusterWeight.value(), p_maxInternalClusters.value(), p_runSmoothing.value(),
			                             p_smoothingHalfKernel.value(), p_runIntensityRefinement.value(), p_clusterMergingMode.value());
			// One failing channel discards the lists of the channels before it; an empty cluster
			// list is no failure and just leaves the channel without keypoints.
			if (!clusters)
				return std::nullopt;
			// Only the position is kept. The weight is dropped, but the order of the clusters,
			// strongest first, carries over to the list.
			for (const Cluster& cluster : *clusters)
				out[size_t(c)].push_back(cluster.first);
		}
		return out;
	}
} // namespace Quorvane::ML
