// Parameter texts, as model files and sequences give them: every reader takes any text without harm, and what it
// reads writes to a text that reads back to the same value.
#include "FuzzSupport.h"

#include "host/core/ParamTraits.h"

#include <Eigen/Core>

#include <cmath>
#include <string>
#include <vector>

namespace
{
	using Quorvane::ParamTraits;

	// NaN compares unequal to itself, so `==` alone would fail a NaN that came back as NaN. Zeros
	// of either sign count as the same.
	bool same(double a, double b)
	{
		return a == b || (std::isnan(a) && std::isnan(b));
	}

	template <typename T> bool sameValue(const T& a, const T& b)
	{
		// Integers skip the conversion to double, which would make 2^53 and 2^53 + 1 look equal in
		// a uint64_t.
		if constexpr (std::is_floating_point_v<T>)
			return same(a, b);
		else
			return a == b;
	}

	template <typename S, int N> bool sameValue(const Eigen::Matrix<S, N, 1>& a, const Eigen::Matrix<S, N, 1>& b)
	{
		for (int i = 0; i < N; ++i)
			if (!same(double(a[i]), double(b[i])))
				return false;
		return true;
	}

	// Must stay below the Eigen overload: lookup from here finds only what is declared above, and
	// the general template would compare vectors with `==`, failing on NaN.
	template <typename T> bool sameValue(const std::vector<T>& a, const std::vector<T>& b)
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); ++i)
			if (!sameValue(a[i], b[i]))
				return false;
		return true;
	}

	template <typename T> void roundTrip(const std::string& text)
	{
		T value{};
		// A refused text is a fine outcome; only a value that was read has to survive writing.
		if (!ParamTraits<T>::fromText(text, value))
			return;
		const std::string written = ParamTraits<T>::toText(value);
		T again{};
		// Values are compared, not texts, so the spelling may change.
		QV_FUZZ_CHECK(ParamTraits<T>::fromText(written, again) && sameValue(again, value), "a written parameter reads back");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	roundTrip<bool>(text);
	roundTrip<int>(text);
	roundTrip<uint64_t>(text);
	roundTrip<double>(text);
	roundTrip<float>(text);
	roundTrip<Eigen::Vector3i>(text);
	roundTrip<Eigen::Vector3d>(text);
	roundTrip<std::vector<double>>(text);
	roundTrip<std::vector<int>>(text);
	roundTrip<std::vector<Eigen::Vector3d>>(text);
	roundTrip<std::vector<Eigen::Vector2i>>(text);
	return 0;
}
