// Formulas of the ImageMath operation: text from configuration files. Parsing either gives a tree or a syntax
// error that points inside the formula; a formula that parses is evaluated over a small item, where every
// failure must be an OperationException and every success a field of the item's size.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/operations/channels/ImageMathFormula.h"
#include "ml/operations/channels/ImageMathOperation.h"
#include "ml/support/Exceptions.h"

namespace
{
	std::shared_ptr<Quorvane::SharedImageSet> field(Quorvane::PixelType type, int channels, double first)
	{
		using namespace Quorvane;
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, 3, 2, 1, channels));
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  auto* p = static_cast<decltype(tag)*>(img->mem()->data());
			                  for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
				                  p[i] = static_cast<decltype(tag)>(first + double(i));
		                  });
		return std::make_shared<SharedImageSet>(img);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	using namespace Quorvane::ML;
	static const bool ready = (Fuzz::silenceLog(), true);
	(void)ready;
	const std::string formula(reinterpret_cast<const char*>(data), size);

	Formula::Split split;
	try
	{
		split = Formula::split(formula);
	}
	catch (const std::invalid_argument&)
	{
		return 0;
	}
	bool parses = true;
	try
	{
		Formula::parse(formula, split.expressionStart);
	}
	catch (const Formula::SyntaxError& e)
	{
		QV_FUZZ_CHECK(e.position() <= formula.size(), "a syntax error points inside the formula");
		parses = false;
	}

	DataItem item;
	item.set("a", field(PixelType::Float, 1, -2.5));
	item.set("b", field(PixelType::UByte, 1, 3));
	item.set("c", field(PixelType::Short, 2, -4));
	try
	{
		ImageMathOperation op(formula, "");
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.process(item);
		QV_FUZZ_CHECK(parses, "only formulas that parse are evaluated");
		const auto* result = item.get<SISBasedElement>(op.outputField());
		QV_FUZZ_CHECK(result && result->sis() && result->sis()->size() == 1, "the result is stored");
		QV_FUZZ_CHECK(result->sis()->get(0)->descriptor().dimensions() == Eigen::Vector3i(3, 2, 1), "the result has the item's size");
	}
	catch (const OperationException&)
	{
	}
	return 0;
}
