/*
 * Fills master templates with the network settings and writes the results, followed by a model
 * configuration that names the network. generateNetworkTrainingFile picks the engine from the
 * output path, reads the templates, builds the placeholder table and collects the finished texts
 * before it writes them in order. Substitution works line by line on the template's own text, and
 * free text such as the data list passes through quoted first. The settings are public members
 * that configure and configuration load and store; a generation reads them and changes only
 * m_configFilePath.
 */
#include "ml/inference/NetworkTrainingFileGenerator.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/files/Settings.h"
#include "host/core/StringUtils.h"
#include "host/imaging/SharedImage.h"

#include <fmt/core.h>

#include <locale>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kNetworkTrainingFileGeneratorCategory = "ML.NetworkTrainingFileGenerator";

		using Substitutions = std::vector<std::pair<std::string, std::string>>;

		/// A text as the body of a double-quoted string literal of Python and of the protobuf text format: both
		/// read the same C-style escapes, so a path can neither end the literal nor the line.
		std::string quoted(const std::string& text)
		{
			// The path C:\new comes out as "C:\\new", quotes included, so its \n is not read as a
			// line break.
			std::string out = "\"";
			for (const char ch : text)
			{
				// Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and
				// would pass the c < 0x20 test below; the cast lets them through unescaped.
				const auto c = static_cast<unsigned char>(ch);
				switch (c)
				{
				case '\\': out += "\\\\"; break;
				case '"': out += "\\\""; break;
				case '\n': out += "\\n"; break;
				case '\r': out += "\\r"; break;
				case '\t': out += "\\t"; break;
				default:
					if (c < 0x20 || c == 0x7f)
						out += fmt::format("\\x{:02x}", c);
					else
						out += ch;
				}
			}
			return out + "\"";
		}

		/// Replaces the first occurrence of each placeholder, in order, in the template's own text: a value put
		/// in earlier is never searched, so a path that happens to hold a placeholder's name stays as it is.
		std::string substitute(const std::string& line, const Substitutions& substitutions)
		{
			// With [K] standing for 5, the line a[K]b grows from one piece to three: a (template),
			// 5 (value), b (template). Joined in order they give a5b.
			std::vector<std::pair<std::string, bool>> pieces{{line, true}}; // (text, from the template)
			for (const auto& [placeholder, value] : substitutions)
				for (size_t i = 0; i < pieces.size(); ++i)
				{
					if (!pieces[i].second)
						continue;
					const size_t at = pieces[i].first.find(placeholder);
					if (at == std::string::npos)
						continue;
					// The tail has to be copied out before resize cuts the piece down to the text
					// in front of the placeholder.
					std::string after = pieces[i].first.substr(at + placeholder.size());
					pieces[i].first.resize(at);
					// Inserting can move the vector's elements, so pieces are reached by index and
					// no reference is kept across this call. The break then ends the search, which
					// limits each placeholder to one replacement per line.
					pieces.insert(pieces.begin() + long(i) + 1, {{value, false}, {std::move(after), true}});
					break;
				}
			std::string out;
			for (const auto& piece : pieces)
				out += piece.first;
			return out;
		}

		/// The template filled in: every line with its substitutions, each ended by a line break.
		std::string fillIn(const std::string& templateText, const Substitutions& substitutions)
		{
			// getline drops the line break and the loop puts one back, so a last line without a
			// break gains one, while an empty template gives an empty text.
			std::istringstream in(templateText);
			std::string line, out;
			while (std::getline(in, line))
				out += substitute(line, substitutions) + "\n";
			return out;
		}

		/// One "dim: n" line per axis of the network input, the batch first.
		std::string inputShape(const ImageDescriptor& image, int patchSize, bool rgbTrick)
		{
			// The order is batch, channels, slices, height, width, and the slice axis is left out
			// for a flat image. A one-channel image 640 wide and 480 high gives 1, 1, 480, 640 for
			// whole images and 1, 1, 64, 64 for patches of 64. With 16 slices and the same patch
			// size it gives 1, 1, 64, 64, 64.
			std::vector<int> dims{1};
			if (patchSize < 1)
			{
				dims.push_back(image.channels);
				if (image.slices >= 2)
					dims.push_back(image.slices);
				dims.push_back(image.height);
				dims.push_back(image.width);
			}
			else
			{
				dims.push_back(rgbTrick ? 3 : image.channels);
				if (image.slices >= 2 && !rgbTrick)
					dims.push_back(patchSize);
				dims.push_back(patchSize);
				dims.push_back(patchSize);
			}
			std::string out;
			for (const int d : dims)
				out += fmt::format("dim: {}\n", d);
			return out;
		}

		/// A double as the standard stream writes it by default: six significant digits, no trailing zeros.
		std::string general(double value)
		{
			std::ostringstream out;
			// A new stream takes the global locale, which may write 0.5 as "0,5" or group digits;
			// the classic locale keeps the point.
			out.imbue(std::locale::classic());
			out << value;
			return out.str();
		}

		/// The text of a template, or nothing after the warning that it is missing.
		std::optional<std::string> readTemplate(const std::string& path)
		{
			std::optional<std::string> text = Filesystem::File::readText(Filesystem::Path(path));
			if (!text)
				QV_LOG_WARN(kNetworkTrainingFileGeneratorCategory, "Master file {} not available for this configuration", path);
			return text;
		}

		bool writeOutput(const std::string& path, const std::string& text)
		{
			std::string reason;
			if (Filesystem::File::writeText(Filesystem::Path(path), text, &reason))
				return true;
			QV_LOG_WARN(kNetworkTrainingFileGeneratorCategory, "Impossible to write file {}: {}", path, reason);
			return false;
		}
	} // namespace

	NetworkTrainingFileGenerator::NetworkTrainingFileGenerator() = default;
	NetworkTrainingFileGenerator::~NetworkTrainingFileGenerator() = default;

	void NetworkTrainingFileGenerator::configure(const Properties* p)
	{
		if (!p)
			return;
		Configurable::configure(p);
		p->param("Number of Filters", numberOfFilters);
		p->param("Kernel Size", kernelSize);
		p->param("Pooling Size", poolingSize);
		p->param("Dropout Ratio", dropoutRatio);
		p->param("Last Layer Width", lastLayerWidth);
		p->param("Batch Size", batchSize);
	}

	// Stores the same six keys that configure reads. A key renamed or added in one method must
	// change in the other too, or the setting is lost between saving and loading.
	void NetworkTrainingFileGenerator::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		p->setParam("Number of Filters", numberOfFilters);
		p->setParam("Kernel Size", kernelSize);
		p->setParam("Pooling Size", poolingSize);
		p->setParam("Dropout Ratio", dropoutRatio);
		p->setParam("Last Layer Width", lastLayerWidth);
		p->setParam("Batch Size", batchSize);
	}

	std::string NetworkTrainingFileGenerator::stem(const std::string& path)
	{
		// Both kinds of slash count as separators on every platform. For "/a.b/net" the name
		// starts at 5 and the last dot is at 2, so the path stays whole; "/a/net.v2.py" loses only
		// ".py".
		const size_t separator = path.find_last_of("/\\");
		const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
		const size_t dot = path.rfind('.');
		// A dot that opens the file name (".hidden") starts no extension.
		if (dot == std::string::npos || dot <= nameStart)
			return path;
		return path.substr(0, dot);
	}

	void NetworkTrainingFileGenerator::generateNetworkTrainingFile(const std::string& outputFile, const std::string& dataList,
	                                                               bool imagewise, bool classification, int patchSize,
	                                                               const SharedImage* sampleImage, int numberOfLabels, bool rgbTrick,
	                                                               double resolution, bool normalizeImages, int dimDivisor,
	                                                               int subdivisionsMaxSize)
	{
		// This return and the other early ones below leave m_configFilePath as the previous
		// generation set it.
		if (!sampleImage)
			return;
		// The output path becomes a tab-separated line of the configuration: it must stay one field of one line.
		if (outputFile.find_first_of("\t\r\n") != std::string::npos)
		{
			QV_LOG_WARN(kNetworkTrainingFileGeneratorCategory, "Impossible to write file {}: the path holds a tab or a line break", outputFile);
			return;
		}
		// The template folder comes from a Settings object built on the default settings file, not
		// from Settings::instance().
		const std::string masters = Settings(Settings::defaultFilePath()).value(templateFolderSetting) + "/Masters/";
		const ImageDescriptor& image = sampleImage->descriptor();
		const std::string base = stem(outputFile);
		const bool tensorflow = String::endsWith(outputFile, ".py");

		// (path, text) of every output, made in full before the first one is written.
		std::vector<std::pair<std::string, std::string>> outputs;
		std::string modelFile;
		if (tensorflow)
		{
			if (imagewise)
			{
				QV_LOG_WARN(kNetworkTrainingFileGeneratorCategory,
				            "Generation of TensorFlow sample training script for imagewise classification and regression not yet supported!");
				return;
			}
			if (!classification)
			{
				QV_LOG_WARN(kNetworkTrainingFileGeneratorCategory, "Generation of TensorFlow sample training script for fully convolutional regression not yet supported!");
				return;
			}
			const auto script = readTemplate(masters + "MasterFullyConvolutionalClassification.py");
			if (!script)
				return;
			// This path is only named in the configuration; nothing here creates the file. For
			// "net.py" it is "net/model.pb".
			modelFile = base + "/model.pb";
			// Values are spelled as Python expects them: None leaves the batch size open for whole
			// images, and the flag is True or False with a capital.
			const Substitutions substitutions{
			    {"[TRAINING_DATA_LIST]", quoted(dataList)},
			    {"[BATCH_SIZE]", patchSize < 1 ? std::string("None") : std::to_string(batchSize)},
			    {"[IS_3D]", image.slices > 1 ? "True" : "False"},
			    {"[KERNEL_SIZE]", std::to_string(kernelSize)},
			    {"[DROPOUT_RATIO]", fmt::format("{:.6f}", dropoutRatio)},
			    {"[NB_LABELS]", std::to_string(numberOfLabels)},
			};
			outputs.emplace_back(outputFile, fillIn(*script, substitutions));
		}
		else
		{
			// The kind selects a pair of templates: an imagewise classification reads
			// "Master_ImageClassification.prototxt" and
			// "MasterDeploy_ImageClassification.prototxt".
			const std::string kind = std::string(imagewise ? "Image" : "FullyConvolutional") + (classification ? "Classification" : "Regression");
			const auto training = readTemplate(masters + "Master_" + kind + ".prototxt");
			if (!training)
				return;
			// Read before the training text is put on the output list, so a missing deploy
			// template leaves no training file without its partner.
			const auto deploy = readTemplate(masters + "MasterDeploy_" + kind + ".prototxt");
			if (!deploy)
				return;
			// The stem plus "_deploy" can't equal the output path, which is the stem alone or the
			// stem followed by a dot, so the two definitions don't overwrite each other.
			modelFile = base + "_deploy.prototxt";
			// One table serves both templates; a placeholder that a template lacks has no effect.
			// The closing bracket keeps [PADDING] from matching inside [PADDING_2]. With the
			// defaults of 8 filters and kernel size 5, the filter counts are 8, 16 and 32, the
			// paddings 2 and 4, the deconvolution padding 2 and its kernel 6. Whole images go in
			// with a batch of 1, whatever batchSize says.
			const Substitutions substitutions{
			    {"[NETWORK_NAME]", quoted("SampleNetwork")},
			    {"[TRAINING_DATA_LIST]", quoted(dataList)},
			    {"[TESTING_DATA_LIST]", quoted(dataList)},
			    {"[BATCH_SIZE]", std::to_string(patchSize < 1 ? 1 : batchSize)},
			    {"[NB_FILTERS]", std::to_string(numberOfFilters)},
			    {"[NB_FILTERS_2]", std::to_string(2 * numberOfFilters)},
			    {"[NB_FILTERS_3]", std::to_string(4 * numberOfFilters)},
			    {"[PADDING]", std::to_string(kernelSize / 2)},
			    {"[PADDING_2]", std::to_string(kernelSize / 2 + 2)},
			    {"[KERNEL_SIZE]", std::to_string(kernelSize)},
			    {"[DECONV_PADDING]", std::to_string((kernelSize - 1) / 2)},
			    {"[DECONV_KERNEL_SIZE]", std::to_string(kernelSize + 1)},
			    {"[POOLING_SIZE]", std::to_string(poolingSize)},
			    {"[DROPOUT_RATIO]", fmt::format("{:.6f}", dropoutRatio)},
			    {"[NB_LABELS]", std::to_string(numberOfLabels)},
			    {"[LAST_LAYER_WIDTH]", std::to_string(lastLayerWidth)},
			    {"[INPUT_SHAPE]", inputShape(image, patchSize, rgbTrick)},
			};
			outputs.emplace_back(outputFile, fillIn(*training, substitutions));
			outputs.emplace_back(modelFile, fillIn(*deploy, substitutions));
		}

		// The first failed write ends the generation, so the configuration is written only after
		// every output has succeeded. Outputs written before the failure stay in place.
		for (const auto& [path, text] : outputs)
			if (!writeOutput(path, text))
				return;

		std::string config = "type\tneuralnetwork\n";
		config += std::string("engine\t") + (tensorflow ? "tensorflow" : "caffe") + "\n";
		// Only a pixelwise network on whole images gets these keys; patches and imagewise networks
		// leave them out.
		if (patchSize < 1 && !imagewise)
			config += fmt::format("fully_convolutional\t1\ndim_divisor\t{}\nsubdivisions_max_size\t{}\n", dimDivisor, subdivisionsMaxSize);
		config += "resolution\t" + general(resolution) + "\n";
		// Windows separators become forward slashes: C:\nets\net_deploy.prototxt is stored as
		// C:/nets/net_deploy.prototxt. The value can't hold a tab or a line break because the
		// output path was checked for them at the start.
		config += "model_file\t" + String::replaceAll(modelFile, "\\", "/") + "\n";
		config += "allow_gpu_resampling\t1\n";
		config += std::string("normalize_images\t") + (normalizeImages ? "1" : "0") + "\n";
		if (rgbTrick)
			config += "rgb_trick\t1\n";
		// Set before the write, so configFilePath names this file even when the write fails and
		// only the log tells of it.
		m_configFilePath = base + ".configtxt";
		if (std::string reason; !Filesystem::File::writeText(Filesystem::Path(m_configFilePath), config, &reason))
			QV_LOG_ERROR(kNetworkTrainingFileGeneratorCategory, "Could not write config file to {}: {}", m_configFilePath, reason);
	}
} // namespace Quorvane::ML
