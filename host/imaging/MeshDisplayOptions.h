/*
 * Describes how a mesh is drawn as a tree of named settings with their starting values.
 * MeshDisplayOptions is the root and holds a switch or mode next to each renderer's settings; the
 * surface settings nest once more, for two materials and the clipping. Each setting is constructed
 * with its name, its starting value and the object that owns it. Copy constructors therefore let
 * the members build themselves for the new object first and only then assign the values, through
 * operators that name every setting.
 */
#pragma once

#include "host/core/Parameter.h"
#include "host/core/SubProperty.h"
#include "host/imaging/DataComponent.h"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>

namespace Quorvane
{
	/// Settings of the renderer that draws where a mesh cuts a slice.
	struct GlMeshRendererIntersection
	{
		class DisplayOptions : public Configurable
		{
		public:
			DisplayOptions() = default;
			// The members aren't in the initialiser list, so they are built by their own
			// initialisers with the new object as owner; the assignment then brings over the
			// values. The other options classes here copy in the same way.
			DisplayOptions(const DisplayOptions& o)
			    : Configurable(o)
			{
				*this = o;
			}
			DisplayOptions& operator=(const DisplayOptions& o);

			Parameter<Eigen::Vector4d> lineColor{"lineColor", Eigen::Vector4d(1.0, 1.0, 1.0, 1.0), this};
			Parameter<double> lineWidth{"lineWidth", 1.0, this};
			// 65535 is the largest 16-bit value, so no bit of the default pattern is off.
			Parameter<unsigned short> stipplePattern{"stipplePattern", 65535, this};
			Parameter<double> stippleFactor{"stippleFactor", 1.0, this};
			Parameter<bool> renderFilled{"renderFilled", false, this};
			Parameter<Eigen::Vector4d> fillColor{"fillColor", Eigen::Vector4d(1.0, 0.0, 0.0, 0.5), this};
		};
	};

	/// Settings of the renderer that draws a mesh's surface.
	struct GlMeshRendererSurface
	{
		class DisplayOptions : public Configurable
		{
		public:
			// The fixed underlying type lets a variable hold any int32_t, also one without an
			// enumerator, so a switch over it needs to cope with other values.
			enum class RenderMode : int32_t
			{
				Surface = 0
			};
			enum class PickingMode : int32_t
			{
				None = 0
			};

			/// Lighting and colouring of one side of the surface.
			class Material : public Configurable
			{
			public:
				/// Where the colour comes from; 4 colours faces by their labels.
				enum class Mode : int32_t
				{
					Material = 0,
					// The value is written out, so an enumerator inserted before it doesn't shift
					// it.
					FaceLabels = 4
				};
				Material() = default;
				Material(const Material& o)
				    : Configurable(o)
				{
					*this = o;
				}
				Material& operator=(const Material& o);

				Parameter<bool> lightingEnabled{"lightingEnabled", true, this};
				// The three material colours have no alpha component; opacity is a separate
				// setting of the surface options and is shared by both sides.
				Parameter<Eigen::Vector3d> ambientColor{"ambientColor", Eigen::Vector3d(1.0, 1.0, 1.0), this};
				Parameter<Eigen::Vector3d> diffuseColor{"diffuseColor", Eigen::Vector3d(1.0, 1.0, 1.0), this};
				Parameter<Eigen::Vector3d> specularColor{"specularColor", Eigen::Vector3d(0.1, 0.1, 0.1), this};
				Parameter<double> shininess{"shininess", 50.0, this};
				Parameter<Mode> mode{"mode", Mode::Material, this};
			};

			/// How a clipped surface is closed and coloured.
			class Clipping : public Configurable
			{
			public:
				enum class Mode : int32_t
				{
					None = 0
				};
				Clipping() = default;
				Clipping(const Clipping& o)
				    : Configurable(o)
				{
					*this = o;
				}
				Clipping& operator=(const Clipping& o);

				Parameter<Mode> mode{"mode", Mode::None, this};
				Parameter<Eigen::Vector3d> boundaryColor{"boundaryColor", Eigen::Vector3d(0.0, 0.0, 0.0), this};
				// Unlike boundaryColor, the two depth colours carry a fourth component, which
				// starts at 1.0 for near and 0.5 for far.
				Parameter<Eigen::Vector4d> chromaDepthNearColor{"chromaDepthNearColor", Eigen::Vector4d(0.8, 0.3, 0.0, 1.0), this};
				Parameter<Eigen::Vector4d> chromaDepthFarColor{"chromaDepthFarColor", Eigen::Vector4d(0.1, 0.3, 0.6, 0.5), this};
			};

			// Not defaulted like its siblings, because its body also removes the default of
			// clipPlaneCVNF.
			DisplayOptions();
			// Delegating to the default constructor repeats its treatment of clipPlaneCVNF for the
			// copy. A delegating constructor can't initialise its base as well, so the
			// Configurable part is assigned in the body.
			DisplayOptions(const DisplayOptions& o)
			    : DisplayOptions()
			{
				Configurable::operator=(o);
				*this = o;
			}
			DisplayOptions& operator=(const DisplayOptions& o);

			Parameter<RenderMode> renderMode{"renderMode", RenderMode::Surface, this};
			// Front and back start out equal but are separate objects, so a change to one side
			// doesn't reach the other.
			SubProperty<Material> materialFront{"materialFront", Material(), this};
			SubProperty<Material> materialBack{"materialBack", Material(), this};
			Parameter<double> opacity{"opacity", 1.0, this};
			Parameter<bool> useFaceNormals{"useFaceNormals", false, this};
			Parameter<Eigen::Vector4d> wireframeColor{"wireframeColor", Eigen::Vector4d(0.0, 0.0, 1.0, 1.0), this};
			Parameter<double> wireframeWidth{"wireframeWidth", 1.0, this};
			// Uses the enum of the materials, so a wireframe can be coloured by face labels too,
			// independently of the mode of either side.
			Parameter<Material::Mode> wireframeMaterialMode{"wireframeMaterialMode", Material::Mode::Material, this};
			// std::nullopt stands for no plane, which keeps that state apart from every possible
			// vector, including one of zeros.
			Parameter<std::optional<Eigen::Vector4d>> clipPlaneCVNF{"clipPlaneCVNF", std::nullopt, this};
			SubProperty<Clipping> clipOptions{"clipOptions", Clipping(), this};
			Parameter<PickingMode> pickingMode{"pickingMode", PickingMode::None, this};
		};
	};

	/// Settings of the renderer that draws a mesh's contours.
	struct GlMeshRendererContours
	{
		class DisplayOptions : public Configurable
		{
		public:
			enum class ColorMode : int32_t
			{
				Uniform = 0,
				// Labels is 3 here while FaceLabels is 4 in Material::Mode, so the numbers of the
				// two enums must not be exchanged through casts.
				Labels = 3
			};
			DisplayOptions() = default;
			DisplayOptions(const DisplayOptions& o)
			    : Configurable(o)
			{
				*this = o;
			}
			DisplayOptions& operator=(const DisplayOptions& o);

			Parameter<Eigen::Vector4d> lineColor{"lineColor", Eigen::Vector4d(1.0, 1.0, 1.0, 1.0), this};
			Parameter<double> lineWidth{"lineWidth", 2.0, this};
			// Contours start in label mode, whereas the surface materials start in Mode::Material.
			Parameter<ColorMode> colorMode{"colorMode", ColorMode::Labels, this};
		};
	};

	/// Settings of the renderer that draws a mesh's normals.
	struct GlMeshRendererNormals
	{
		class DisplayOptions : public Configurable
		{
		public:
			DisplayOptions() = default;
			DisplayOptions(const DisplayOptions& o)
			    : Configurable(o)
			{
				*this = o;
			}
			DisplayOptions& operator=(const DisplayOptions& o);

			Parameter<Eigen::Vector4d> lineColor{"lineColor", Eigen::Vector4d(1.0, 1.0, 0.0, 1.0), this};
			Parameter<double> lineWidth{"lineWidth", 1.0, this};
			Parameter<double> lineLength{"lineLength", 1.0, this};
			// Independent of the setting of the same name in the surface options; code that wants
			// both to agree has to set both.
			Parameter<bool> useFaceNormals{"useFaceNormals", false, this};
		};
	};

	/// How a mesh is drawn: the 2-D render mode and the settings of its four renderers, saved with the mesh.
	class MeshDisplayOptions : public DataComponent<MeshDisplayOptions>
	{
	public:
		enum class RenderMode2d : int32_t
		{
			Intersection = 0
		};

		MeshDisplayOptions() = default;
		// The base is copied first, then the settings are built with their defaults, and the
		// assignment overwrites them. Its self-check doesn't interfere, as the source is another
		// object.
		MeshDisplayOptions(const MeshDisplayOptions& o)
		    : DataComponent<MeshDisplayOptions>(o)
		{
			*this = o;
		}
		MeshDisplayOptions& operator=(const MeshDisplayOptions& o);
		/// Every setting equal.
		bool operator==(const MeshDisplayOptions& o) const;

		std::string id() const override { return "MeshDisplayOptions"; }
		/// False for a component of another type.
		bool equals(const DataComponentBase& other) const override;

		Parameter<RenderMode2d> renderMode2d{"renderMode2d", RenderMode2d::Intersection, this};
		// The starting value is a default-built options object, so the defaults of the nested
		// settings are kept in the nested class and not repeated here.
		SubProperty<GlMeshRendererIntersection::DisplayOptions> intersectionRendering{"intersectionRendering",
		                                                                              GlMeshRendererIntersection::DisplayOptions(), this};
		// A new object shows the surface only. The switches are stored apart from the renderers'
		// settings, so turning a part off and on again leaves its colours and widths as they were.
		Parameter<bool> showSurface{"showSurface", true, this};
		SubProperty<GlMeshRendererSurface::DisplayOptions> surfaceRendering{"surfaceRendering", GlMeshRendererSurface::DisplayOptions(),
		                                                                    this};
		Parameter<bool> showContours{"showContours", false, this};
		SubProperty<GlMeshRendererContours::DisplayOptions> contourRendering{"contourRendering",
		                                                                     GlMeshRendererContours::DisplayOptions(), this};
		Parameter<bool> showNormals{"showNormals", false, this};
		SubProperty<GlMeshRendererNormals::DisplayOptions> normalsRendering{"normalsRendering", GlMeshRendererNormals::DisplayOptions(),
		                                                                    this};
	};
} // namespace Quorvane
