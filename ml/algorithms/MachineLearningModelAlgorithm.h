#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DataList.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "ml/support/Enums.h"
#include "ml/support/Status.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Quorvane::ML
{
	class MachineLearningModel;

	/// Runs a model configuration file on the selected data ("Machine Learning;Run Model"). The model driver is
	/// created from "configPath" and kept between runs until the resolved path or the file's modification time
	/// changes; the engine itself is created at the first prediction. The input data are mapped onto the
	/// model's input fields ("Data Mapping": field → data name; by default in list order), and the prediction's
	/// fields become the output. No failure escapes to the host: the status and the log carry it.
	class MachineLearningModelAlgorithm : public Algorithm
	{
	public:
		MachineLearningModelAlgorithm(DataList data, PredictionOutput output = PredictionOutput::Unknown,
		                              PredictionType type = PredictionType::Unknown);
		~MachineLearningModelAlgorithm() override;

		/// Image sets and point clouds only; an empty list is accepted.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		void configureDefaults() override;

		/// Makes sure a model driver for the current "configPath" exists and the data mapping fits its inputs.
		ML::Status init(bool resetDataMapping);
		bool isModelUpToDate() const;
		/// Maps the model's input fields onto the input data, positionally unless a fitting mapping exists
		/// (or resetDataMapping). Throws MLModelException when there are fewer data than fields.
		void setInputDataMapping(bool resetDataMapping);

		void compute() override;
		OwningDataList takeOutput() override;
		/// What the configuration says a run hands out, one datum per engine output field that is not ignored, of
		/// the kind of its "PredictionOutput" (an image set, a point cloud for keypoints, a box or tensor set), so
		/// that a host refuses an output file that cannot hold it before the model runs; empty when the
		/// configuration cannot be read or leaves a kind unknown.
		OwningDataList outputPreview() const override;
		/// The data mapped onto the model's input fields, once its configuration is read; every datum while it
		/// cannot be (the run then says why).
		DataList inputsRead() override;
		/// Fewer data than the model's input fields ("Model expects 2 inputs, only 1 were given"), once its
		/// configuration is read; without one, no data at all (the host's selection may be empty, no run's).
		std::string inputRefusal() override;

		/// The driver last created (usable only after a successful init); not owned by the caller.
		MachineLearningModel* model() const;
		const std::map<std::string, std::string>& dataMapping() const { return m_dataMapping; }

		Parameter<std::string> p_configPath{"configPath", "", this};

	private:
		struct ModelImpl;

		/// A new driver for the resolved "configPath", its engine deferred to the first prediction.
		ML::Status createModel();

		DataList m_inputData;
		PredictionOutput m_predictionOutput;
		std::map<std::string, std::string> m_dataMapping;
		OwningDataList m_outputs;
		std::unique_ptr<ModelImpl> m_impl;
	};
} // namespace Quorvane::ML
