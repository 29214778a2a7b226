/*
 * Copies and compares the display settings of meshes. The assignment operators copy the
 * Configurable base and then list every setting by hand, and the copy constructors in the header
 * call them too, so a new setting must be added to its list or copies silently keep the default.
 * Equality has no such list: it writes both sides into Properties and compares those.
 */
#include "host/imaging/MeshDisplayOptions.h"

#include <typeinfo>

namespace Quorvane
{
	GlMeshRendererIntersection::DisplayOptions& GlMeshRendererIntersection::DisplayOptions::operator=(const DisplayOptions& o)
	{
		Configurable::operator=(o);
		lineColor = o.lineColor;
		lineWidth = o.lineWidth;
		stipplePattern = o.stipplePattern;
		stippleFactor = o.stippleFactor;
		renderFilled = o.renderFilled;
		fillColor = o.fillColor;
		return *this;
	}

	// Serves the front and the back material alike, as both are of this type.
	GlMeshRendererSurface::DisplayOptions::Material& GlMeshRendererSurface::DisplayOptions::Material::operator=(const Material& o)
	{
		Configurable::operator=(o);
		lightingEnabled = o.lightingEnabled;
		ambientColor = o.ambientColor;
		diffuseColor = o.diffuseColor;
		specularColor = o.specularColor;
		shininess = o.shininess;
		mode = o.mode;
		return *this;
	}

	GlMeshRendererSurface::DisplayOptions::Clipping& GlMeshRendererSurface::DisplayOptions::Clipping::operator=(const Clipping& o)
	{
		Configurable::operator=(o);
		mode = o.mode;
		boundaryColor = o.boundaryColor;
		chromaDepthNearColor = o.chromaDepthNearColor;
		chromaDepthFarColor = o.chromaDepthFarColor;
		return *this;
	}

	// Copies pass through here as well, since the copy constructor delegates to this one.
	GlMeshRendererSurface::DisplayOptions::DisplayOptions()
	{
		// The clipping plane has no default: an empty plane is written as a value only.
		clipPlaneCVNF.setDefault(std::nullopt);
	}

	GlMeshRendererSurface::DisplayOptions& GlMeshRendererSurface::DisplayOptions::operator=(const DisplayOptions& o)
	{
		Configurable::operator=(o);
		renderMode = o.renderMode;
		materialFront = o.materialFront;
		materialBack = o.materialBack;
		opacity = o.opacity;
		useFaceNormals = o.useFaceNormals;
		wireframeColor = o.wireframeColor;
		wireframeWidth = o.wireframeWidth;
		wireframeMaterialMode = o.wireframeMaterialMode;
		clipPlaneCVNF = o.clipPlaneCVNF;
		clipOptions = o.clipOptions;
		pickingMode = o.pickingMode;
		return *this;
	}

	GlMeshRendererContours::DisplayOptions& GlMeshRendererContours::DisplayOptions::operator=(const DisplayOptions& o)
	{
		Configurable::operator=(o);
		lineColor = o.lineColor;
		lineWidth = o.lineWidth;
		colorMode = o.colorMode;
		return *this;
	}

	GlMeshRendererNormals::DisplayOptions& GlMeshRendererNormals::DisplayOptions::operator=(const DisplayOptions& o)
	{
		Configurable::operator=(o);
		lineColor = o.lineColor;
		lineWidth = o.lineWidth;
		lineLength = o.lineLength;
		useFaceNormals = o.useFaceNormals;
		return *this;
	}

	MeshDisplayOptions& MeshDisplayOptions::operator=(const MeshDisplayOptions& o)
	{
		// Assigning an object to itself returns before the base or any setting is touched.
		if (this == &o)
			return *this;
		Configurable::operator=(o);
		renderMode2d = o.renderMode2d;
		intersectionRendering = o.intersectionRendering;
		showSurface = o.showSurface;
		surfaceRendering = o.surfaceRendering;
		showContours = o.showContours;
		contourRendering = o.contourRendering;
		showNormals = o.showNormals;
		normalsRendering = o.normalsRendering;
		return *this;
	}

	bool MeshDisplayOptions::operator==(const MeshDisplayOptions& o) const
	{
		// Only what configuration() writes takes part, so a setting it left out would not make two
		// objects differ.
		Properties a, b;
		configuration(&a);
		o.configuration(&b);
		return a.compareWith(b, Properties::CompareAll);
	}

	bool MeshDisplayOptions::equals(const DataComponentBase& other) const
	{
		const auto* o = dynamic_cast<const MeshDisplayOptions*>(&other);
		// The typeid test demands the exact type: an object of a class derived from
		// MeshDisplayOptions passes the dynamic_cast but is still unequal. The null test has to
		// come first, as o is dereferenced last.
		return o && typeid(other) == typeid(MeshDisplayOptions) && *this == *o;
	}
} // namespace Quorvane
