/*
 * Gives the leaves of an image expression their GLSL names and supplies the text helpers from
 * which shader source is built. A naming pass hands one name table and one set of counters to
 * successive assign calls; the first holder of a key creates and declares the name, and later
 * holders copy it. Binding can then move a name to another prefix through argumentName.
 */
#include "host/imagemath/GlExpr.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			// The table keeps a pointer to this node's own name string, so the node must stay
			// alive and in place until the pass ends. Counts run per kind: with prefix "a_" and
			// base "tex", the first two distinct keys of a kind become a_tex0 and a_tex1.
			void GlName::assign(const void* key, GlNames& names, GlCounters& counters, std::type_index kind, const std::string& prefix_,
			                    const std::string& base)
			{
				prefix = prefix_;
				auto it = names.find(key);
				if (it != names.end())
				{
					// A repeated key uses up no count, and clearing declares keeps the shared
					// uniform from being declared twice.
					name = *it->second;
					declares = false;
					return;
				}
				declares = true;
				int& count = counters[kind];
				name = prefix_ + base + std::to_string(count);
				++count;
				names.emplace(key, &name);
			}

			std::string GlName::argumentName(const std::string& p) const
			{
				// A name a_tex0 given under "a_" becomes b_tex0 for "b_". An empty prefix offers
				// nothing to replace, so the new one is put in front.
				return prefix.empty() ? p + name : replaceAll(name, prefix, p);
			}

			// The text reads qv_pixel, so that global has to be declared ahead of it. An index of
			// -1 marks a border read, which is why one negative component selects the border. In
			// the mirrored case with n = 4, index 5 gives m = 5 and then 2 * 4 - 1 - 5 = 2. The
			// argmax compares strictly, so the lowest of equal channels wins.
			std::string glslSupportFunctions()
			{
				// Wrap codes as in Wrap; a block read outside its image with clamp-to-border gives the border value
				// unchanged, as on the CPU.
				return "int qv_floorMod(int v, int n) { return v - n * int(floor(float(v) / float(n))); }\n"
				       "int qv_wrapIndex(int v, int n, int mode)\n"
				       "{\n"
				       "\tif (v >= 0 && v < n)\n"
				       "\t\treturn v;\n"
				       "\tif (mode == 33069)\n"
				       "\t\treturn -1;\n"
				       "\tif (mode == 10497)\n"
				       "\t\treturn qv_floorMod(v, n);\n"
				       "\tif (mode == 33648)\n"
				       "\t{\n"
				       "\t\tint m = qv_floorMod(v, 2 * n);\n"
				       "\t\treturn m < n ? m : 2 * n - 1 - m;\n"
				       "\t}\n"
				       "\treturn v < 0 ? 0 : n - 1;\n"
				       "}\n"
				       "ivec3 qv_blockTexel(ivec3 n, mat4 map, int wrap)\n"
				       "{\n"
				       "\tivec3 p = ivec3(floor((map * vec4(qv_pixel, 1.0)).xyz + 0.5));\n"
				       "\treturn ivec3(qv_wrapIndex(p.x, n.x, wrap), qv_wrapIndex(p.y, n.y, wrap), qv_wrapIndex(p.z, n.z, wrap));\n"
				       "}\n"
				       "vec4 qv_readBlock(sampler2D s, mat4 map, int wrap, vec4 border)\n"
				       "{\n"
				       "\tivec3 i = qv_blockTexel(ivec3(textureSize(s, 0), 1), map, wrap);\n"
				       "\treturn any(lessThan(i, ivec3(0))) ? border : texelFetch(s, i.xy, 0);\n"
				       "}\n"
				       "vec4 qv_readBlock(sampler3D s, mat4 map, int wrap, vec4 border)\n"
				       "{\n"
				       "\tivec3 i = qv_blockTexel(textureSize(s, 0), map, wrap);\n"
				       "\treturn any(lessThan(i, ivec3(0))) ? border : texelFetch(s, i, 0);\n"
				       "}\n"
				       "vec4 qv_readBlock(sampler2D s, mat4 map, int wrap, vec4 border, float scale, float shift)\n"
				       "{\n"
				       "\tivec3 i = qv_blockTexel(ivec3(textureSize(s, 0), 1), map, wrap);\n"
				       "\treturn any(lessThan(i, ivec3(0))) ? border : texelFetch(s, i.xy, 0) / scale - shift;\n"
				       "}\n"
				       "vec4 qv_readBlock(sampler3D s, mat4 map, int wrap, vec4 border, float scale, float shift)\n"
				       "{\n"
				       "\tivec3 i = qv_blockTexel(textureSize(s, 0), map, wrap);\n"
				       "\treturn any(lessThan(i, ivec3(0))) ? border : texelFetch(s, i, 0) / scale - shift;\n"
				       "}\n"
				       "vec4 qv_castInteger(vec4 v, float lo, float hi)\n"
				       "{\n"
				       "\treturn mix(trunc(clamp(v, vec4(lo), vec4(hi))), vec4(0.0), isnan(v));\n"
				       "}\n"
				       "vec4 qv_channelArgMax(vec4 v, int n, float start, float offset, float none)\n"
				       "{\n"
				       "\tfloat best = start;\n"
				       "\tfloat label = none;\n"
				       "\tfor (int k = 0; k < n; ++k)\n"
				       "\t\tif (v[k] > best)\n"
				       "\t\t{\n"
				       "\t\t\tbest = v[k];\n"
				       "\t\t\tlabel = float(k) + offset;\n"
				       "\t\t}\n"
				       "\treturn vec4(label);\n"
				       "}\n";
			}

			std::string glslFloatBits(double value)
			{
				const float f = static_cast<float>(value);
				uint32_t bits = 0;
				// Passing the bit pattern avoids decimal rounding and covers infinities, which
				// have no GLSL literal; 1.0 becomes uintBitsToFloat(1065353216u).
				std::memcpy(&bits, &f, sizeof bits);
				return "uintBitsToFloat(" + std::to_string(bits) + "u)";
			}

			std::string typeLetters(const std::type_info& t)
			{
				std::string out;
				for (const char* c = t.name(); *c; ++c)
					if (!std::isspace(static_cast<unsigned char>(*c)))
						out += *c;
				return out;
			}

			std::string replaceAll(std::string text, const std::string& from, const std::string& to)
			{
				// An empty pattern matches at every position, so the loop below would never
				// finish.
				if (from.empty())
					return text;
				size_t pos = 0;
				while ((pos = text.find(from, pos)) != std::string::npos)
				{
					text.replace(pos, from.size(), to);
					// Resuming behind the inserted text keeps a replacement that contains the
					// pattern from being matched again.
					pos += to.size();
				}
				return text;
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
