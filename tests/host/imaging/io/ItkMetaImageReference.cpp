#include "ItkMetaImageReference.h"

#include <itkMetaImageIO.h>

namespace Quorvane
{
	std::vector<uint8_t> itkMetaImageBytes(const std::string& path, std::string& error)
	{
		try
		{
			auto io = itk::MetaImageIO::New();
			io->SetFileName(path);
			io->ReadImageInformation();
			// The reader reads the region it is given: all of the image.
			itk::ImageIORegion region(io->GetNumberOfDimensions());
			for (unsigned i = 0; i < io->GetNumberOfDimensions(); ++i)
				region.SetSize(i, io->GetDimensions(i));
			io->SetIORegion(region);
			std::vector<uint8_t> bytes(size_t(io->GetImageSizeInBytes()));
			io->Read(bytes.data());
			return bytes;
		}
		catch (const itk::ExceptionObject& e)
		{
			error = e.GetDescription();
			return {};
		}
	}
} // namespace Quorvane
