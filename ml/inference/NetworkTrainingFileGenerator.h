#pragma once

#include "host/core/Configurable.h"

#include <string>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Writes the files with which a user starts training a network outside the plug-in: a Python training
	/// script (engine "tensorflow", chosen by an output path ending in ".py") or a training and a deploy
	/// definition (engine "caffe"), each filled in from a master template, and beside them the model
	/// configuration in the older tab-separated ".configtxt" form.
	///
	/// The templates lie in the folder named by the user setting `templateFolderSetting`, under "Masters/".
	/// Everything is checked and every text made before the first output is written, so a refusal leaves
	/// existing files as they were; each output is replaced atomically. Failures are logged under
	/// "ML.NetworkTrainingFileGenerator", never thrown.
	class NetworkTrainingFileGenerator : public Configurable
	{
	public:
		/// The setting that names the folder holding "Masters/".
		static constexpr const char* templateFolderSetting = "ML/trainingTemplateFolder";

		NetworkTrainingFileGenerator();
		~NetworkTrainingFileGenerator() override;

		/// Reads "Number of Filters", "Kernel Size", "Pooling Size", "Dropout Ratio", "Last Layer Width" and
		/// "Batch Size"; absent keys leave their values as they were.
		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

		/// Generates the files for `outputFile` (see the class comment). `sampleImage` gives the input's
		/// channels, slices, height and width; without one nothing happens. `patchSize` below 1 means whole
		/// images. `resolution`, `normalizeImages`, `dimDivisor` and `subdivisionsMaxSize` go to the
		/// configuration only.
		void generateNetworkTrainingFile(const std::string& outputFile, const std::string& dataList, bool imagewise,
		                                 bool classification, int patchSize, const SharedImage* sampleImage, int numberOfLabels,
		                                 bool rgbTrick, double resolution, bool normalizeImages, int dimDivisor,
		                                 int subdivisionsMaxSize);

		/// The configuration path of the last generation that got as far as writing it; empty before.
		const std::string& configFilePath() const { return m_configFilePath; }

		/// `path` without the extension of its file name; folders are never cut.
		static std::string stem(const std::string& path);

		int batchSize = 1;
		int numberOfFilters = 8;
		int kernelSize = 5;
		int poolingSize = 2;
		double dropoutRatio = 0.25;
		int lastLayerWidth = 32;

	private:
		std::string m_configFilePath;
	};
} // namespace Quorvane::ML
