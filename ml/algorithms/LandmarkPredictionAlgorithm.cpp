/*
 * Obtains a blob image and extracts one point cloud per channel and frame from it. The blobs are a
 * clone of the input, the direct output of a model, or vote counts made from a model's offset
 * channels; compute() picks the source and passes every frame to the owned extractor. Blobs and
 * clouds are built in locals and moved into m_blobs and m_landmarks only after the last frame
 * succeeded, so a failed or cancelled run keeps the earlier ones. The label names are the
 * exception: runModel() replaces them as soon as a prediction exists. takeOutput() gives the blobs
 * away but copies the clouds, so landmarks() stays filled afterwards.
 */
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"

#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kLandmarkPredictionAlgorithmCategory = "ML.LandmarkPredictionAlgorithm";
	}

	std::string stringifyModelType(LandmarkPredictionAlgorithm::ModelType type)
	{
		switch (type)
		{
		case LandmarkPredictionAlgorithm::HEATMAP_REGR:
			return "HEATMAP_REGR";
		case LandmarkPredictionAlgorithm::VOTING_SCHEME:
			return "VOTING_SCHEME";
		}
		// Reached for numbers outside the enum; the log messages then show an empty name.
		return "";
	}

	LandmarkPredictionAlgorithm::LandmarkPredictionAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	    , m_extractor(std::make_unique<KeypointExtractionAlgorithm>())
	    , m_modelFactory(defaultLandmarkModelFactory())
	{
		p_predictBlobs.setLabel("Predict Blobs");
		p_predictionConfigFile.setLabel("Prediction Config File");
		p_showRegressedBlobs.setLabel("Show Regressed Blobs");
		p_modelType.setLabel("Model Type");
		p_predictBlobs.setType(PropertiesDetail::Bool);
		p_predictionConfigFile.setType(PropertiesDetail::Path);
		p_showRegressedBlobs.setType(PropertiesDetail::Bool);
		p_modelType.setType(PropertiesDetail::EnumNumber);
		p_modelType.setAttribute("values", "Heatmap Regression, Voting Scheme");
		// The extractor's settings are shown and read as this algorithm's own; its merging mode keeps its default.
		KeypointExtractionAlgorithm& e = *m_extractor;
		// These pointers lead into the object held by m_extractor, so that object has to stay the
		// same one for as long as the parameters are in use.
		for (ParameterBase* p : std::vector<ParameterBase*>{&e.p_keypointExtractionMode, &e.p_blobIntensityCutoff, &e.p_minClusterDistance,
		                                                    &e.p_minClusterWeight, &e.p_maxInternalClusters, &e.p_runSmoothing,
		                                                    &e.p_smoothingHalfKernel, &e.p_runIntensityRefinement})
			registerParameter(p);
	}

	LandmarkPredictionAlgorithm::~LandmarkPredictionAlgorithm() = default;

	bool LandmarkPredictionAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = data.getImages();
		if (sets.size() != 1 || sets.front()->size() != 1)
			return false;
		if (out)
			*out = new LandmarkPredictionAlgorithm(sets.front());
		return true;
	}

	DataList LandmarkPredictionAlgorithm::inputsRead()
	{
		// DataList takes a non-const pointer, hence the cast; the set is merely named here as
		// something that is read.
		return DataList(const_cast<SharedImageSet*>(m_input));
	}

	void LandmarkPredictionAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		Algorithm::configure(p);
		// This has to follow the base class call, which would otherwise overwrite the two values
		// set here. A missing key counts as true and leaves both settings as they were read.
		if (!p->getParam("predictBlobs", true))
		{
			p_showRegressedBlobs = false;
			p_modelType = HEATMAP_REGR;
		}
	}

	void LandmarkPredictionAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		Algorithm::configuration(p);
		if (!p_predictBlobs.value())
		{
			p->removeParam("predictionConfigFile");
			p->removeParam("showRegressedBlobs");
			p->removeParam("modelType");
		}
		const auto mode = m_extractor->p_keypointExtractionMode.value();
		if (p_modelType.value() == VOTING_SCHEME)
		{
			// Voting offers no clustering.
			p->removeParam("keypointExtractionMode");
			// The entry is rebuilt with the same number and label but a shorter list of names.
			// Local Max is the last enumerator, so leaving it out does not shift the numbers 0 and
			// 1 of Max and Mean.
			p->setParam("keypointExtractionMode", static_cast<int>(mode));
			p->setParamLabel("keypointExtractionMode", m_extractor->p_keypointExtractionMode.label());
			p->setParamType("keypointExtractionMode", PropertiesDetail::EnumNumber);
			p->setParamAttributes("keypointExtractionMode", "values:'Max, Mean'");
			p->removeParam("minClusterDistance");
			p->removeParam("minClusterWeight");
			p->removeParam("maxInternalClusters");
		}
		if (mode != KeypointExtractionAlgorithm::ExtractionMode::LocalMax)
		{
			p->removeParam("minClusterDistance");
			p->removeParam("minClusterWeight");
			p->removeParam("maxInternalClusters");
		}
		// The kernel size has no meaning while smoothing is off, so it is hidden in every mode.
		if (!m_extractor->p_runSmoothing.value())
			p->removeParam("smoothingHalfKernel");
	}

	std::unique_ptr<SharedImageSet> LandmarkPredictionAlgorithm::runModel(const SharedImageSet* input)
	{
		// setModelFactory() accepts an empty function, and calling one would throw, so it is
		// tested together with the input.
		if (!input || !m_modelFactory)
			return nullptr;
		// The model is made anew for each run and destroyed on return, which is why its label
		// names are copied into m_labelNames here.
		std::unique_ptr<Model> model = m_modelFactory(p_predictionConfigFile.value());
		if (!model)
			return nullptr;
		model->setProgress(m_progress);
		std::unique_ptr<SharedImageSet> prediction = model->predict(*input);
		if (!prediction)
		{
			QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "{} model produced no valid output.", stringifyModelType(p_modelType.value()));
			return nullptr;
		}
		// Cleared only once there is a prediction. With no entry, or with more than one, the list
		// stays empty and the clouds fall back to the name "Landmark".
		m_labelNames.clear();
		const auto names = model->labelNames();
		if (names.size() == 1)
			m_labelNames = names.begin()->second;
		else if (names.size() > 1)
			QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "LabelNames must only contain one entry");
		return prediction;
	}

	std::unique_ptr<SharedImageSet> LandmarkPredictionAlgorithm::aggregateVotesIntoBlobs(const SharedImage& votes) const
	{
		const ImageDescriptor& d = votes.descriptor();
		// Integer division drops an incomplete triple: 7 channels make 2 landmarks, and channel 6
		// is not read.
		const int landmarks = d.channels / 3;
		if (landmarks < 1)
		{
			QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "A voting output needs three offset channels per landmark, it has {}", d.channels);
			return nullptr;
		}
		ImageDescriptor counts(PixelType::Float, d.width, d.height, d.slices, landmarks);
		counts.setSpacing(d.spacing, d.isMetric);
		auto image = std::make_shared<SharedImage>(MemImage::create(counts));
		// The counts take over the placement of the votes, because the extractor converts pixels
		// of this image to world positions.
		image->setMatrix(votes.matrix());
		auto* count = static_cast<float*>(image->mem()->data());
		const Eigen::Vector3d s = d.spacing;
		for (int c = 0; c < landmarks; ++c)
		{
			// The offsets in the output's own type, as intensities.
			const std::vector<double> ox = ChannelValues::readDouble(*votes.mem(), 3 * c);
			const std::vector<double> oy = ChannelValues::readDouble(*votes.mem(), 3 * c + 1);
			const std::vector<double> oz = ChannelValues::readDouble(*votes.mem(), 3 * c + 2);
			// Runs over the pixels with x fastest, then y, then z. It advances in the loop header,
			// so the continue below cannot put it out of step with the offsets.
			size_t i = 0;
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x, ++i)
					{
						// In a single slice the z offset is ignored; tz then becomes trunc(0.5) =
						// 0 and the vote stays in the slice.
						const double dz = d.slices == 1 ? 0.0 : oz[i];
						// An offset of practically zero means that the pixel casts no vote, not
						// that it votes for itself.
						if (std::abs(ox[i]) <= 1e-12 && std::abs(oy[i]) <= 1e-12 && std::abs(dz) <= 1e-12)
							continue;
						// Adding 0.5 before truncation rounds to the nearest pixel. From x = 10,
						// an offset of 3.2 at spacing 0.8 gives 10 + 4 + 0.5 = 14.5 and so pixel
						// 14.
						const double tx = std::trunc(x + ox[i] / s.x() + 0.5), ty = std::trunc(y + oy[i] / s.y() + 0.5),
						             tz = std::trunc(z + dz / s.z() + 0.5);
						// The range is tested on the doubles, since converting a value beyond the
						// range of int is undefined. NaN fails these comparisons too, so such a
						// vote is dropped.
						if (tx >= 0 && tx < d.width && ty >= 0 && ty < d.height && tz >= 0 && tz < d.slices)
							count[counts.index(int(tx), int(ty), int(tz), c)] += 1.0f;
					}
		}
		return std::make_unique<SharedImageSet>(image);
	}

	void LandmarkPredictionAlgorithm::compute()
	{
		m_status = Error;
		if (!m_input)
		{
			QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "No valid input image provided.");
			m_status = IncompatibleInput;
			return;
		}

		std::unique_ptr<SharedImageSet> fresh;
		// The input is not owned, while m_blobs is and may be handed out by takeOutput(), so a
		// copy is needed.
		if (!p_predictBlobs.value())
			fresh = m_input->clone();
		else
		{
			Log::ErrorTrail trail;
			std::unique_ptr<SharedImageSet> output = runModel(m_input);
			if (!output)
			{
				QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "Could not compute blobs{}", trail.cause());
				return;
			}
			switch (p_modelType.value())
			{
			case HEATMAP_REGR:
				// The whole set is kept, so a heat map output may have several frames.
				fresh = std::move(output);
				break;
			case VOTING_SCHEME:
				if (output->get(-1))
					fresh = aggregateVotesIntoBlobs(*output->get(-1));
				// Covers both an output without a focus frame and one with fewer than three
				// channels.
				if (!fresh)
				{
					QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "Could not compute blobs{}",
					             trail.cause().empty() ? std::string(": the model gave no votes to aggregate") : trail.cause());
					return;
				}
				break;
			default:
				// An unknown model type reuses the blobs of an earlier run, when there are any.
				if (!m_blobs)
				{
					QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "Unknown model type {} and no blobs of an earlier run", int(p_modelType.value()));
					return;
				}
			}
		}
		// Never null here: fresh is empty only for an unknown model type, and that case has
		// already returned unless m_blobs exists.
		const SharedImageSet* blobs = fresh ? fresh.get() : m_blobs.get();

		// Every frame is extracted before the results of the run replace those of the last: a failure keeps them.
		// The blob set decides the frames (a voting output is one frame whatever the input holds).
		std::vector<std::vector<std::unique_ptr<PointCloud>>> landmarks(static_cast<size_t>(blobs->size()));
		Progress::Task task(m_progress, blobs->size(), "Extracting landmarks");
		for (int i = 0; i < blobs->size(); ++i)
		{
			// Returning here drops the local clouds and the fresh blobs, so the members still hold
			// the earlier run.
			if (task.wasCanceled())
			{
				m_status = Canceled;
				return;
			}
			const auto lists = m_extractor->extractKeypoints(*blobs->get(i));
			if (!lists)
			{
				QV_LOG_ERROR(kLandmarkPredictionAlgorithmCategory, "Could not extract landmarks from frame {}", i);
				return;
			}
			for (size_t j = 0; j < lists->size(); ++j)
			{
				// The index is appended even to known names. With the names A and B and three
				// channels, the clouds are called "A 0", "B 1" and "Landmark 2".
				const std::string name = (j < m_labelNames.size() ? m_labelNames[j] : std::string("Landmark")) + " " + std::to_string(j);
				QV_LOG_INFO(kLandmarkPredictionAlgorithmCategory, "Found {} instances of {}", (*lists)[j].size(), name);
				landmarks[size_t(i)].push_back(std::make_unique<PointCloud>((*lists)[j], 0, 0, name));
			}
			task.incrementStep();
		}
		// When the earlier blobs were reused, fresh is null, and moving it unconditionally would
		// erase them.
		if (fresh)
			m_blobs = std::move(fresh);
		m_landmarks = std::move(landmarks);
		signalOutputChanged.emitSignal();
		m_status = Success;
	}

	OwningDataList LandmarkPredictionAlgorithm::takeOutput()
	{
		OwningDataList out;
		// The move leaves m_blobs null, so blobs() returns null and a second call adds no image
		// until compute() has run again.
		if (m_blobs && p_showRegressedBlobs.value())
			out.add(std::move(m_blobs));
		// With several frames no clouds are put out here; they remain reachable through
		// landmarks(), which keeps the frame index.
		if (m_landmarks.size() == 1)
			for (const auto& cloud : m_landmarks.front())
				out.add(std::make_unique<PointCloud>(*cloud));
		return out;
	}
} // namespace Quorvane::ML
