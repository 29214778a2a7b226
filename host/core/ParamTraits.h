#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	namespace PropertiesDetail
	{
		/// Type codes of stored parameters. Lists carry their element code with ListFlag set;
		/// 5 marks numeric vectors and matrices, 8 and 9 enumerations written as numbers and as texts,
		/// 10 texts that name a file. 7 is written no more: files of the first numbering used it for paths
		/// and 10 for floats (legacyParamType() reads them).
		enum ParamType : int
		{
			Unknown = 0,
			Bool = 1,
			Int = 2,
			Int64 = 3,
			Double = 4,
			Vector = 5,
			String = 6,
			EnumNumber = 8,
			EnumString = 9,
			Path = 10,
			StringList = 11,
			Float = 12,
			ListFlag = 0x40
		};
		/// The code of a list of the type.
		constexpr ParamType listOf(ParamType element)
		{
			return static_cast<ParamType>(element | ListFlag);
		}
		/// The current code of a code read from a file of the first numbering (paths 7, floats 10), lists too.
		constexpr int legacyParamType(int type)
		{
			const int element = type & ~ListFlag;
			const int mapped = element == 7 ? Path : element == 10 ? Float : element;
			return mapped | (type & ListFlag);
		}

		// Text parsing shared by every typed read: whole-text numbers only, no silent truncation.
		bool parseBool(const std::string& text, bool& out);
		bool parseInt64(const std::string& text, long long& out);
		bool parseUInt64(const std::string& text, unsigned long long& out);
		/// Locale-independent; values beyond the type's range are refused rather than turned into infinities.
		bool parseDouble(const std::string& text, double& out);
		bool parseFloat(const std::string& text, float& out);
		/// Numbers separated by blanks and/or commas; brackets are ignored, so "[[1, 2], [3]]" gives 1 2 3.
		bool parseNumberList(const std::string& text, std::vector<double>& out);
		/// The words of such a number list, unparsed.
		std::vector<std::string> splitNumberList(const std::string& text);
		/// Whether the brackets of a list of points pair up and, where they nest, every number stands in an
		/// innermost group of `count` numbers, so that "[[1, 2], [3, 4, 5, 6]]" is not taken for two 3-D points.
		bool pointGroupsHold(const std::string& text, size_t count);
		std::string formatDouble(double v);
		std::string formatFloat(float v);
	}

	/// Text conversion of every parameter value type. Specialise for new types.
	template <typename T, typename Enable = void>
	struct ParamTraits;

	template <>
	struct ParamTraits<bool>
	{
		static constexpr int type = PropertiesDetail::Bool;
		static std::string toText(bool v) { return v ? "true" : "false"; }
		static bool fromText(const std::string& t, bool& out) { return PropertiesDetail::parseBool(t, out); }
	};

	template <>
	struct ParamTraits<std::string>
	{
		static constexpr int type = PropertiesDetail::String;
		static std::string toText(const std::string& v) { return v; }
		static bool fromText(const std::string& t, std::string& out)
		{
			out = t;
			return true;
		}
	};

	template <typename T>
	struct ParamTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
	{
		static constexpr int type = sizeof(T) > 4 ? PropertiesDetail::Int64 : PropertiesDetail::Int;
		static std::string toText(T v) { return std::to_string(v); }
		static bool fromText(const std::string& t, T& out)
		{
			if constexpr (std::is_signed_v<T>)
			{
				long long v;
				if (!PropertiesDetail::parseInt64(t, v))
					return false;
				if (v < static_cast<long long>(std::numeric_limits<T>::min()) || v > static_cast<long long>(std::numeric_limits<T>::max()))
					return false;
				out = static_cast<T>(v);
			}
			else
			{
				unsigned long long v;
				if (!PropertiesDetail::parseUInt64(t, v) || v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
					return false;
				out = static_cast<T>(v);
			}
			return true;
		}
	};

	template <typename T>
	struct ParamTraits<T, std::enable_if_t<std::is_floating_point_v<T>>>
	{
		static constexpr int type = std::is_same_v<T, float> ? PropertiesDetail::Float : PropertiesDetail::Double;
		static std::string toText(T v)
		{
			return std::is_same_v<T, float> ? PropertiesDetail::formatFloat(static_cast<float>(v)) : PropertiesDetail::formatDouble(v);
		}
		static bool fromText(const std::string& t, T& out)
		{
			if constexpr (std::is_same_v<T, float>)
				return PropertiesDetail::parseFloat(t, out);
			else
			{
				double v;
				if (!PropertiesDetail::parseDouble(t, v))
					return false;
				out = static_cast<T>(v);
				return true;
			}
		}
	};

	/// Enumerations are stored as their number.
	template <typename T>
	struct ParamTraits<T, std::enable_if_t<std::is_enum_v<T>>>
	{
		using U = std::underlying_type_t<T>;
		static constexpr int type = PropertiesDetail::EnumNumber;
		static std::string toText(T v) { return std::to_string(static_cast<long long>(v)); }
		static bool fromText(const std::string& t, T& out)
		{
			U v;
			if (!ParamTraits<U>::fromText(t, v))
				return false;
			out = static_cast<T>(v);
			return true;
		}
	};

	namespace PropertiesDetail
	{
		/// One entry of a numeric list or matrix. Integers are read exactly (never through a double, which would
		/// round 64-bit values) and must fit the type; an integral decimal such as "2.0" is accepted too.
		template <typename S>
		bool parseElement(const std::string& word, S& out)
		{
			if constexpr (std::is_integral_v<S>)
			{
				if (ParamTraits<S>::fromText(word, out))
					return true;
				double x;
				if (!parseDouble(word, x) || !(std::fabs(x) <= 9007199254740992.0) || std::trunc(x) != x)
					return false;
				const long long v = static_cast<long long>(x);
				if constexpr (std::is_signed_v<S>)
				{
					if (v < static_cast<long long>(std::numeric_limits<S>::min()) || v > static_cast<long long>(std::numeric_limits<S>::max()))
						return false;
				}
				else if (v < 0 || static_cast<unsigned long long>(v) > static_cast<unsigned long long>(std::numeric_limits<S>::max()))
					return false;
				out = static_cast<S>(v);
				return true;
			}
			else
				return ParamTraits<S>::fromText(word, out);
		}
	}

	/// Eigen matrices and vectors of fixed size: the coefficients in row-major order, separated by blanks.
	template <typename S, int R, int C, int O, int MR, int MC>
	struct ParamTraits<Eigen::Matrix<S, R, C, O, MR, MC>, std::enable_if_t<(R > 0 && C > 0)>>
	{
		using M = Eigen::Matrix<S, R, C, O, MR, MC>;
		static constexpr int type = PropertiesDetail::Vector;
		static std::string toText(const M& m)
		{
			std::string s;
			for (int r = 0; r < R; ++r)
				for (int c = 0; c < C; ++c)
				{
					if (!s.empty())
						s += ' ';
					s += ParamTraits<S>::toText(m(r, c));
				}
			return s;
		}
		static bool fromText(const std::string& t, M& out)
		{
			const std::vector<std::string> words = PropertiesDetail::splitNumberList(t);
			if (words.size() != static_cast<size_t>(R * C))
				return false;
			M m;
			for (int r = 0; r < R; ++r)
				for (int c = 0; c < C; ++c)
					if (!PropertiesDetail::parseElement(words[static_cast<size_t>(r * C + c)], m(r, c)))
						return false;
			out = m;
			return true;
		}
	};

	/// Numeric lists: "1 2 3".
	template <typename T>
	struct ParamTraits<std::vector<T>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
	{
		static constexpr int type = PropertiesDetail::Vector;
		static std::string toText(const std::vector<T>& v)
		{
			std::string s;
			for (size_t i = 0; i < v.size(); ++i)
			{
				if (i)
					s += ' ';
				s += ParamTraits<T>::toText(v[i]);
			}
			return s;
		}
		static bool fromText(const std::string& t, std::vector<T>& out)
		{
			const std::vector<std::string> words = PropertiesDetail::splitNumberList(t);
			std::vector<T> r(words.size());
			for (size_t i = 0; i < words.size(); ++i)
				if (!PropertiesDetail::parseElement(words[i], r[i]))
					return false;
			out = std::move(r);
			return true;
		}
	};

	/// Lists of small vectors: "[[1, 2, 3], [4, 5, 6]]"; a flat list of a multiple of N numbers reads too.
	template <typename S, int N>
	struct ParamTraits<std::vector<Eigen::Matrix<S, N, 1>>, std::enable_if_t<(N > 0)>>
	{
		using V = Eigen::Matrix<S, N, 1>;
		static constexpr int type = PropertiesDetail::Vector;
		static std::string toText(const std::vector<V>& v)
		{
			std::string s = "[";
			for (size_t i = 0; i < v.size(); ++i)
			{
				s += i ? ", [" : "[";
				for (int k = 0; k < N; ++k)
				{
					if (k)
						s += ", ";
					s += ParamTraits<S>::toText(v[i][k]);
				}
				s += "]";
			}
			return s + "]";
		}
		static bool fromText(const std::string& t, std::vector<V>& out)
		{
			const std::vector<std::string> words = PropertiesDetail::splitNumberList(t);
			if (words.size() % N != 0 || !PropertiesDetail::pointGroupsHold(t, size_t(N)))
				return false;
			std::vector<V> r(words.size() / N);
			for (size_t i = 0; i < r.size(); ++i)
				for (int k = 0; k < N; ++k)
					if (!PropertiesDetail::parseElement(words[i * N + static_cast<size_t>(k)], r[i][k]))
						return false;
			out = std::move(r);
			return true;
		}
	};

	/// An empty text is an empty optional.
	template <typename T>
	struct ParamTraits<std::optional<T>>
	{
		static constexpr int type = ParamTraits<T>::type;
		static std::string toText(const std::optional<T>& v) { return v ? ParamTraits<T>::toText(*v) : std::string(); }
		static bool fromText(const std::string& t, std::optional<T>& out)
		{
			if (t.empty())
			{
				out.reset();
				return true;
			}
			T v{};
			if (!ParamTraits<T>::fromText(t, v))
				return false;
			out = std::move(v);
			return true;
		}
	};
}
