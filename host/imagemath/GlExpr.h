#pragma once

#include "host/imagemath/Evaluator.h"
#include "host/imagemath/Types.h"
#include "host/imaging/ImageDescriptor.h"

#include <Eigen/Core>

#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	class SharedImage;

	namespace ImageMath
	{
		/// Receives the uniform values of an expression; a GL program implements it.
		class UniformSink
		{
		public:
			virtual ~UniformSink() = default;
			virtual void setUniform(const std::string& name, double value) = 0;
			virtual void setUniform(const std::string& name, int value) = 0;
			virtual void setUniform(const std::string& name, unsigned value) = 0;
			virtual void setUniform(const std::string& name, const Eigen::VectorXd& value) = 0;
			virtual void setUniform(const std::string& name, const Eigen::Matrix4d& value) = 0;
		};

		namespace internal
		{
			/// Names given in one naming pass, by the identity of the named object.
			using GlNames = std::unordered_map<const void*, const std::string*>;
			/// Names given so far per kind of node.
			using GlCounters = std::unordered_map<std::type_index, int>;

			/// The GLSL name of a leaf or constant and how the last naming pass treated it.
			struct GlName
			{
				std::string name = "uninitialized";
				std::string prefix;
				/// this node declares and binds the uniform (it was the first holder of its key)
				bool declares = false;

				/// Names the node: an object met before in this pass shares the earlier name, else the name
				/// is prefix + base + the count of names given to `kind` so far.
				void assign(const void* key, GlNames& names, GlCounters& counters, std::type_index kind, const std::string& prefix,
				            const std::string& base);
				/// The uniform's name when bound under `prefix`.
				std::string argumentName(const std::string& prefix) const;
			};

			/// A name that a copy does not take over: leaves are named anew in every pass.
			struct LeafGlName : GlName
			{
				LeafGlName() = default;
				LeafGlName(const LeafGlName&) {}
				LeafGlName& operator=(const LeafGlName&) { return *this; }
			};

			/// GLSL functions that node texts call (block reads, integer casts); they read the global qv_pixel.
			std::string glslSupportFunctions();

			/// A GLSL float of the value rounded to single precision, exact for infinities too.
			std::string glslFloatBits(double value);

			/// typeid(T).name() without white space: "d" for double, "f" for float, "i" for int.
			std::string typeLetters(const std::type_info& t);
			std::string replaceAll(std::string text, const std::string& from, const std::string& to);

			/// An image that a GPU program has to bind as a texture.
			struct GlImageBinding
			{
				std::string name;
				const SharedImage* image = nullptr;
				MagFilter filter = MagFilter::Nearest;
				Wrap wrap = Wrap::ClampToEdge;
				Eigen::Vector4f border = Eigen::Vector4f::Zero();
				bool raw = false;
				/// a block view reads around [blockOffset, blockOffset + blockSize) (image axes), by its wrap mode
				bool block = false;
				Eigen::Vector3i blockOffset = Eigen::Vector3i::Zero();
				Eigen::Vector3i blockSize = Eigen::Vector3i::Zero();
			};

			/// One naming pass over an expression, from a fresh state.
			template <typename E> void tagAndAssignNamesHelper(const E& e, const std::string& prefix)
			{
				GlNames names;
				GlCounters counters;
				e.tagAndAssignNames(names, counters, prefix);
			}

			/// The GLSL text of a leaf that reads as its bare name, after a naming pass of its own when asked.
			template <typename E> std::string namedLeafText(const E& e, const GlName& gl, bool tagNames)
			{
				if (tagNames)
					tagAndAssignNamesHelper(e, "");
				return gl.name;
			}
		} // namespace internal

		/// What a GPU evaluator sees of an expression: its shape, strategy and GLSL text. The expression
		/// templates stay free of virtual calls; an adapter gives them this face when they are offered.
		class GlExprInterface
		{
		public:
			virtual ~GlExprInterface() = default;
			virtual ImageDescriptor imgDesc() const = 0;
			virtual int numImgs() const = 0;
			virtual DeviceStrategy deviceStrategy() const = 0;
			virtual std::string evalString(bool tagNames) const = 0;
			virtual void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const = 0;
			virtual void getUniformDefinitionList(std::string& out) const = 0;
			virtual void getVariableDefinitionList(std::string& out) const = 0;
			virtual bool setArguments(UniformSink& sink, const std::string& prefix) const = 0;
			/// The images to bind, first leaf first.
			virtual std::vector<internal::GlImageBinding> images() const = 0;
			/// Checks the expression against a loop as the CPU loop would (extents, channels), touching no pixel;
			/// returns its channel count (`channels` < 0 asks for it). Throws what the CPU loop would throw.
			virtual int validate(const internal::LoopShape& shape, int channels) const = 0;
		};

		namespace internal
		{
			template <typename E> class GlExprAdapter final : public GlExprInterface
			{
			public:
				explicit GlExprAdapter(const E& e)
				    : m_e(e)
				{
				}
				ImageDescriptor imgDesc() const override { return m_e.imgDesc(); }
				int numImgs() const override { return m_e.numImgs(); }
				DeviceStrategy deviceStrategy() const override { return m_e.deviceStrategy(); }
				std::string evalString(bool tagNames) const override { return m_e.evalString(tagNames); }
				void tagAndAssignNames(GlNames& names, GlCounters& counters, const std::string& prefix) const override
				{
					m_e.tagAndAssignNames(names, counters, prefix);
				}
				void getUniformDefinitionList(std::string& out) const override { m_e.getUniformDefinitionList(out); }
				void getVariableDefinitionList(std::string& out) const override { m_e.getVariableDefinitionList(out); }
				bool setArguments(UniformSink& sink, const std::string& prefix) const override { return m_e.setArguments(sink, prefix); }
				std::vector<GlImageBinding> images() const override
				{
					std::vector<GlImageBinding> out;
					m_e.collectImages(out);
					return out;
				}
				int validate(const LoopShape& shape, int channels) const override
				{
					PrepareContext ctx(shape, true);
					m_e.toCpu(ctx, channels);
					return channels;
				}

			private:
				const E& m_e;
			};
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
