#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	class KeypointExtractionAlgorithm;

	/// Finds landmarks in an image (registered as "LandmarkPrediction"): a landmark model turns the image into
	/// a blob image (a heat map with one channel per landmark, or offsets voting for landmark positions), or the
	/// image is taken as the blob image itself; an owned KeypointExtractionAlgorithm, whose settings this
	/// algorithm shows as its own, then makes one point cloud per landmark and frame.
	class LandmarkPredictionAlgorithm : public Algorithm
	{
	public:
		enum ModelType : int
		{
			HEATMAP_REGR = 0, ///< one blob channel per landmark
			VOTING_SCHEME = 1 ///< three offset channels per landmark; every pixel votes for where its offset points
		};

		/// What the algorithm needs of a landmark model.
		class Model
		{
		public:
			virtual ~Model() = default;
			virtual void setProgress(Progress* progress) = 0;
			/// The model's output image set for the input, or null when it produced none.
			virtual std::unique_ptr<SharedImageSet> predict(const SharedImageSet& input) = 0;
			/// Its configuration's "LabelNames": output field name to label names.
			virtual std::map<std::string, std::vector<std::string>> labelNames() const = 0;
		};
		/// Makes the model of a configuration file; null (after logging why) when it cannot.
		using ModelFactory = std::function<std::unique_ptr<Model>(const std::string& configPath)>;

		explicit LandmarkPredictionAlgorithm(const SharedImageSet* input = nullptr);
		~LandmarkPredictionAlgorithm() override;

		/// One image set of one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Reads every setting, the extractor's included; without blob prediction the blobs are not shown and
		/// the model type is the heat map.
		void configure(const Properties* p) override;
		/// Leaves out the settings that do not apply to the current choices.
		void configuration(Properties* p) const override;

		/// Status IncompatibleInput without input; Error (the results of an earlier run stay) when the model or
		/// the extraction fails.
		void compute() override;
		/// The blob image when it is to be shown (handed over), then, for a single frame, copies of its clouds.
		OwningDataList takeOutput() override;
		/// The image set it predicts on.
		DataList inputsRead() override;

		/// The model's output for the input; null on failure. Takes over the model's label names.
		std::unique_ptr<SharedImageSet> runModel(const SharedImageSet* input);
		/// The vote counts of a voting-scheme output: one float channel per offset triple (channels beyond the
		/// last whole triple are ignored). Offsets are read as intensities in world units; null without a triple.
		std::unique_ptr<SharedImageSet> aggregateVotesIntoBlobs(const SharedImage& votes) const;

		/// Replaces the source of models (by default the plug-in's model driver).
		void setModelFactory(ModelFactory factory) { m_modelFactory = std::move(factory); }

		KeypointExtractionAlgorithm& extractor() const { return *m_extractor; }
		/// The clouds of the last run, per frame and channel.
		const std::vector<std::vector<std::unique_ptr<PointCloud>>>& landmarks() const { return m_landmarks; }
		const std::vector<std::string>& labelNames() const { return m_labelNames; }
		const SharedImageSet* blobs() const { return m_blobs.get(); }

		Parameter<bool> p_predictBlobs{"predictBlobs", true, this};
		Parameter<std::string> p_predictionConfigFile{"predictionConfigFile", "", this};
		Parameter<bool> p_showRegressedBlobs{"showRegressedBlobs", false, this};
		Parameter<ModelType> p_modelType{"modelType", HEATMAP_REGR, this};

	private:
		const SharedImageSet* m_input;
		std::vector<std::vector<std::unique_ptr<PointCloud>>> m_landmarks;
		std::unique_ptr<SharedImageSet> m_blobs;
		std::unique_ptr<KeypointExtractionAlgorithm> m_extractor;
		std::vector<std::string> m_labelNames;
		ModelFactory m_modelFactory;
	};

	/// "HEATMAP_REGR", "VOTING_SCHEME", or empty for other values.
	std::string stringifyModelType(LandmarkPredictionAlgorithm::ModelType type);

	/// Models made by the plug-in's model driver (MachineLearningModel) from their configuration files, their
	/// output taken as an image.
	LandmarkPredictionAlgorithm::ModelFactory defaultLandmarkModelFactory();
} // namespace Quorvane::ML
