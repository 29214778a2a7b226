#pragma once

#include "host/core/Properties.h"
#include "host/imaging/ImageDescriptor.h"

namespace Quorvane::ML::detail
{
	/// Writes a descriptor as an unnamed sub-block plus its "matrixToWorld", the form the image records share.
	inline void writeDescriptorWorld(const ImageDescriptorWorld& d, Properties& block)
	{
		d.descriptor.configuration(*block.addSubProperties(std::string()));
		block.setParam("matrixToWorld", d.matrixToWorld);
	}

	/// Reads what writeDescriptorWorld wrote; a damaged block keeps the defaults (identity matrix).
	inline ImageDescriptorWorld readDescriptorWorld(const Properties& block)
	{
		ImageDescriptor descriptor;
		if (const Properties* sub = block.subProperties(std::string()))
			descriptor.configure(*sub);
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		block.param("matrixToWorld", matrix);
		return ImageDescriptorWorld(descriptor, matrix);
	}
} // namespace Quorvane::ML::detail
