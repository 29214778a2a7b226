/*
 * Turns an image set into descriptor images by running a configured network over it. The selected
 * index picks an entry of a process-wide preset table, modelPath() turns that entry into a
 * configuration file, and compute() loads the file into a model that lives for one run. The code
 * finds the custom entry by its position, the last one, so every change to the table has to keep
 * it there.
 */
#include "ml/algorithms/DenseFeaturesAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/Properties.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/inference/DescriptorsModel.h"
#include "ml/inference/Engine.h"
#include "ml/support/PropertiesYAML.h"

#include <exception>

namespace Quorvane
{
	namespace
	{
		const char* const kDenseFeaturesAlgorithmCategory = "DenseFeaturesAlgorithm";

		// Built on the first call, so that addModel() finds a filled table however early in
		// start-up it is called.
		std::vector<DenseFeaturesAlgorithm::Preset>& presetTable()
		{
			// Never destroyed: algorithms may still read it while the process exits.
			static auto* table = new std::vector<DenseFeaturesAlgorithm::Preset>{{"DenseFeatures-Default", "DenseFeatures/2023/model"},
			                                                                     {"Custom", ""}};
			return *table;
		}
	} // namespace

	DenseFeaturesAlgorithm::DenseFeaturesAlgorithm(SharedImageSet& input)
	    : m_input(input)
	{
		// The names are joined in table order, "DenseFeatures-Default,Custom" at first, so that
		// the position of a name in the list is also its index in the table.
		std::string names;
		for (const Preset& preset : models())
			names += (names.empty() ? "" : ",") + preset.first;
		p_model.setLabel("ML Model");
		p_model.setAttribute("values", names);
		p_model.setType(PropertiesDetail::EnumNumber);
		p_modelPath.setLabel("Custom model path");
		p_modelPath.setAttribute("hidden", "true");
		p_modelPath.setType(PropertiesDetail::Path);
	}

	DenseFeaturesAlgorithm::~DenseFeaturesAlgorithm() = default;

	bool DenseFeaturesAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		SharedImageSet* images = data.size() == 1 ? data.getImage() : nullptr;
		if (!images)
			return false;
		if (out)
			*out = new DenseFeaturesAlgorithm(*images);
		return true;
	}

	void DenseFeaturesAlgorithm::configuration(Properties* p) const
	{
		Algorithm::configuration(p);
		// With two presets the path is hidden for index 0 and shown for index 1.
		if (p)
			p->setParamAttribute(p_modelPath.name(), "hidden", p_model.value() == int(models().size()) - 1 ? "false" : "true");
	}

	const std::vector<DenseFeaturesAlgorithm::Preset>& DenseFeaturesAlgorithm::models()
	{
		return presetTable();
	}

	void DenseFeaturesAlgorithm::addModel(std::string name, std::string path, bool atFront)
	{
		auto& table = presetTable();
		// Inserting at end() - 1 keeps the custom entry last. Inserting at the front moves the
		// others up by one, so index 0, the parameter's default, then means the new preset.
		table.insert(atFront ? table.begin() : table.end() - 1, Preset{std::move(name), std::move(path)});
	}

	std::string DenseFeaturesAlgorithm::modelPath() const
	{
		const auto& table = models();
		const int i = p_model.value();
		// An index outside the table counts as custom too: with two entries, 0 is the preset while
		// 1, -1 and 5 all return the custom path.
		if (i < 0 || i >= int(table.size()) - 1)
			return p_modelPath.value();
		// The suffix completes the base path, for example "DenseFeatures/2023/model-Torch.yaml".
		if (ML::Engine::isRegistered("torch", true))
			return table[size_t(i)].second + "-Torch.yaml";
		if (ML::Engine::isRegistered("onnx", true))
			return table[size_t(i)].second + "-ONNX.yaml";
		QV_LOG_ERROR(kDenseFeaturesAlgorithmCategory, "Preset model '{}' cannot be used since neither ONNX or Torch engine is available", table[size_t(i)].first);
		return {};
	}

	void DenseFeaturesAlgorithm::setCustomModel(const std::string& path)
	{
		p_model = int(models().size()) - 1;
		p_modelPath = path;
	}

	void DenseFeaturesAlgorithm::compute()
	{
		setStatus(Error);
		// A failed run leaves no output: the pre-processed input alone would be taken for the descriptors.
		m_descriptors.reset();
		m_preprocessed.reset();
		const std::string path = modelPath();
		if (path.empty())
		{
			// A preset without an engine has logged why; a custom model needs its file.
			if (p_model.value() < 0 || p_model.value() >= int(models().size()) - 1)
				QV_LOG_ERROR(kDenseFeaturesAlgorithmCategory, "No model file: 'model' {} needs the configuration file in 'modelPath'",
				             p_model.value());
			return;
		}
		// Created before the model, so that the failure message below can quote the first error of
		// this run.
		Log::ErrorTrail trail;
		try
		{
			DescriptorsModel model(path);
			model.setProgress(m_progress);
			// The model reads the path itself; the file is opened here once more for its
			// "Sampling" section. Without the file or the section the model gets no further
			// configuration.
			if (const std::unique_ptr<Properties> file = PropertiesYAML::createFromResourceOrFile(path))
				if (const Properties* sampling = file->subProperties("Sampling"))
					model.configure(sampling);
			m_descriptors = model.run(m_input);
			// The model is local to this block, so the image it still holds is cloned into one
			// that outlives it.
			m_preprocessed = model.preprocessed() ? model.preprocessed()->clone(SharedImageSet::CloneIndependent) : nullptr;
			// The outputs count only as a pair; if one is missing, the other is dropped as well.
			if (m_descriptors && m_preprocessed)
			{
				setStatus(Success);
				signalOutputChanged.emitSignal();
			}
			else
			{
				m_descriptors.reset();
				m_preprocessed.reset();
				if (model.wasCanceled())
					setStatus(Canceled);
				else
					QV_LOG_ERROR(kDenseFeaturesAlgorithmCategory, "Error in running model '{}'. {}", path,
					             trail.first().empty() ? std::string("The model gave no descriptors.") : trail.first());
			}
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(kDenseFeaturesAlgorithmCategory, "Error in running model '{}'. {}", path, e.what());
		}
	}

	OwningDataList DenseFeaturesAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_descriptors)
			out.add(std::move(m_descriptors));
		if (m_preprocessed)
			out.add(std::move(m_preprocessed));
		return out;
	}

	OwningDataList DenseFeaturesAlgorithm::outputPreview() const
	{
		OwningDataList out;
		out.add(std::make_unique<SharedImageSet>());
		out.add(std::make_unique<SharedImageSet>());
		return out;
	}
} // namespace Quorvane
