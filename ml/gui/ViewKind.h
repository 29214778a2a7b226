#pragma once

#include "host/gui/GlView.h"
#include "host/gui/View.h"

namespace Quorvane::ML
{
	/// How a view shows data, decided by its GL view: slice views in 2-D or 3-D mode, volume views, or neither.
	enum class ViewKind
	{
		None,
		Slice2D,
		Slice3D,
		Volume
	};

	inline ViewKind viewKind(const GUI::View& view)
	{
		GlView& gl = view.glView();
		if (const auto* slice = dynamic_cast<const GlSliceView*>(&gl))
			return slice->is3D() ? ViewKind::Slice3D : ViewKind::Slice2D;
		if (dynamic_cast<const GlVolumeView*>(&gl))
			return ViewKind::Volume;
		return ViewKind::None;
	}
} // namespace Quorvane::ML
