/*
 * Exports frame descriptors as two text files whose lines correspond. compute() opens both files,
 * walks the frames, and for each one that fits the reference taken in the constructor writes a
 * feature line and then a property line. Frames that do not fit are skipped in both files, and the
 * line number counts written frames only. Write errors are checked after closing, before success
 * is reported.
 */
#include "ml/algorithms/ExtractImageDescriptorsAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/SharedImageSet.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		const char* const kExtractImageDescriptorsAlgorithmCategory = "ML.ExtractImageDescriptorsAlgorithm";

		template <size_t N> void writeCounts(const std::array<int32_t, N>& counts, std::ofstream& out)
		{
			for (int32_t c : counts)
				out << c << ' ';
		}

		// The range has to match the cases in writeDescriptor(); a new mode needs both places
		// changed.
		bool knownMode(int mode)
		{
			return mode >= 0 && mode <= 2;
		}
	} // namespace

	ExtractImageDescriptorsAlgorithm::ExtractImageDescriptorsAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
		// Without a first frame the reference keeps its default state.
		if (m_input && m_input->get(0))
			m_reference = m_input->get(0)->descriptor();
		// Both are written without defaults.
		p_outTxtPath.setDefault(std::nullopt);
		p_mode.setDefault(std::nullopt);
	}

	ExtractImageDescriptorsAlgorithm::~ExtractImageDescriptorsAlgorithm() = default;

	bool ExtractImageDescriptorsAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		SharedImageSet* set = data.size() == 1 ? data.getImage() : nullptr;
		// Only the first frame's pixel type is checked here; compute() tests the others one by
		// one.
		if (!set || !set->get(0) || set->get(0)->descriptor().pixelType != PixelType::UByte)
			return false;
		if (out)
			*out = new ExtractImageDescriptorsAlgorithm(set);
		return true;
	}

	void ExtractImageDescriptorsAlgorithm::compute()
	{
		setStatus(Error);
		if (!m_input)
		{
			setStatus(IncompatibleInput);
			return;
		}
		// A mode without a feature line would leave the two files out of step.
		if (!knownMode(p_mode.value()))
		{
			QV_LOG_WARN(kExtractImageDescriptorsAlgorithmCategory, "Unknown mode");
			setStatus(InvalidParameters);
			return;
		}
		// Both names grow from one prefix: "out" gives "out_feat.txt" and "out_prop.txt". They are
		// opened after the mode check because truncation would already empty existing files.
		const std::string featurePath = p_outTxtPath.value() + "_feat.txt", propertyPath = p_outTxtPath.value() + "_prop.txt";
		std::ofstream features(featurePath, std::ios::out | std::ios::trunc);
		std::ofstream properties(propertyPath, std::ios::out | std::ios::trunc);
		if (!features || !properties)
		{
			QV_LOG_ERROR(kExtractImageDescriptorsAlgorithmCategory, "Could not open '{}' for writing: {}",
			             !features ? featurePath : propertyPath, std::strerror(errno));
			return;
		}

		Progress::Task task(progress(), m_input->size(), "Computing...");
		int line = 0;
		for (int j = 0; j < m_input->size(); ++j)
		{
			const SharedImage* frame = m_input->get(j);
			const ImageDescriptor& d = frame->descriptor();
			if (d.dimensions() != m_reference.dimensions() || d.channels != m_reference.channels)
				continue;
			// A frame without a feature line gets no property line either, so that the lines correspond.
			const MemImage* mem = frame->hasMem() || frame->hasGl() ? frame->mem() : nullptr;
			const TypedImage<unsigned char>* pixels = mem ? mem->typed<unsigned char>() : nullptr;
			if (!pixels)
				continue;
			writeDescriptor(pixels, features);
			writeProperties(j, line, properties);
			task.incrementStep();
			++line;
		}
		// Closing flushes the buffered text, so a full disk may show only now. The first errno is
		// saved because the second close can overwrite it.
		features.close();
		const int featureError = errno;
		properties.close();
		if (!features || !properties)
		{
			QV_LOG_ERROR(kExtractImageDescriptorsAlgorithmCategory, "Could not write '{}' and '{}': {}", featurePath, propertyPath,
			             std::strerror(!features ? featureError : errno));
			return;
		}
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	void ExtractImageDescriptorsAlgorithm::writeDescriptor(const TypedImage<unsigned char>* image, std::ofstream& out)
	{
		// compute() has ruled out unknown modes already; the default case serves direct calls, as
		// this method is public.
		switch (p_mode.value())
		{
		case 0:
			writeWholeImage(image, out);
			break;
		case 1:
			writeWholeHistogram(image, out);
			break;
		case 2:
			writePartialHistograms(image, out);
			break;
		default:
			QV_LOG_WARN(kExtractImageDescriptorsAlgorithmCategory, "Unknown mode");
			break;
		}
	}

	void ExtractImageDescriptorsAlgorithm::writeWholeImage(const TypedImage<unsigned char>* image, std::ofstream& out)
	{
		const auto* px = static_cast<const unsigned char*>(image->data());
		// The smaller count bounds the loop, so a direct call with an image smaller than the
		// reference does not read past its end.
		const uint64_t n = std::min(m_reference.numberOfElements(), image->numberOfElements());
		for (uint64_t i = 0; i < n; ++i)
			out << int(px[i]) << ' ';
		out << std::endl;
	}

	void ExtractImageDescriptorsAlgorithm::writeWholeHistogram(const TypedImage<unsigned char>* image, std::ofstream& out)
	{
		// One bin per possible byte value, so a pixel can index the array without a range check.
		std::array<int32_t, 256> counts{};
		const auto* px = static_cast<const unsigned char*>(image->data());
		for (uint64_t i = 0, n = image->numberOfElements(); i < n; ++i)
			++counts[px[i]];
		writeCounts(counts, out);
		out << std::endl;
	}

	void ExtractImageDescriptorsAlgorithm::writePartialHistograms(const TypedImage<unsigned char>* image, std::ofstream& out)
	{
		// Four 64-bin histograms of the quarters of the first W x H values, read as one channel: top left,
		// bottom left, top right, bottom right; an odd last row or column is not counted.
		std::array<int32_t, 256> counts{};
		const ImageDescriptor& d = image->descriptor();
		const int w = d.width, hw = d.width / 2, hh = d.height / 2;
		const auto* px = static_cast<const unsigned char*>(image->data());
		// An image under two pixels wide or high has no quarters; its line still gets 256 zeros,
		// which keeps the number of columns equal.
		if (w >= 2 && d.height >= 2)
			for (int block = 0; block < 4; ++block)
			{
				// Blocks 0 and 1 are the left half, 2 and 3 the right; odd blocks are the lower
				// ones. Dividing by 4 maps 256 values to 64 bins: value 200 in block 2 goes to bin
				// 64 * 2 + 50 = 178. With a width of 5, hw is 2 and column 4 is left out.
				const int r0 = block % 2 == 0 ? 0 : hh, c0 = block < 2 ? 0 : hw;
				for (int r = r0; r < r0 + hh; ++r)
					for (int c = c0; c < c0 + hw; ++c)
						++counts[size_t(64 * block + px[size_t(r) * size_t(w) + size_t(c)] / 4)];
			}
		writeCounts(counts, out);
		out << std::endl;
	}

	void ExtractImageDescriptorsAlgorithm::writeProperties(int index, int line, std::ofstream& out)
	{
		out << line << ' ';
		// Each property holds a list with one entry per frame, looked up by the frame's index in
		// the set and not by the line number. A set without these properties gives lines with the
		// number alone.
		if (const Properties* combined = m_input->properties().subProperties("CombinedProperties"))
		{
			bool first = true;
			for (const auto& entry : combined->params())
			{
				std::vector<std::string> values;
				combined->param(entry.first, values);
				// A list without an entry for the frame keeps its column with "NA".
				out << (first ? "" : " ") << (index < int(values.size()) ? values[size_t(index)] : std::string("NA"));
				first = false;
			}
		}
		out << std::endl;
	}
} // namespace Quorvane
