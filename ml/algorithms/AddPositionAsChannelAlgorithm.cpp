/*
 * Runs the host's position-channel algorithm behind the plug-in's own parameters. compute() builds
 * a fresh host object for each run, copies both parameters into it and keeps the first image set
 * it hands back. takeOutput() then moves that set out, so a second call without a new run has no
 * image to give.
 */
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AddPositionAsChannelAlgorithm.h"

namespace Quorvane::ML
{
	AddPositionAsChannelAlgorithm::AddPositionAsChannelAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
		p_positionInfo.setType(PropertiesDetail::EnumNumber);
		p_positionInfo.setAttribute("values", "Pixel Coordinate, Distance To Center");
		configureDefaults();
	}

	AddPositionAsChannelAlgorithm::~AddPositionAsChannelAlgorithm() = default;

	bool AddPositionAsChannelAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		SharedImageSet* set = data.size() == 1 ? data.getImage() : nullptr;
		if (!set)
			return false;
		// A null out turns this into a pure check of the data.
		if (out)
			*out = new AddPositionAsChannelAlgorithm(set);
		return true;
	}

	void AddPositionAsChannelAlgorithm::setParameters(PositionInfo info, double scale)
	{
		p_positionInfo = int(info);
		p_positionScale = scale;
	}

	void AddPositionAsChannelAlgorithm::compute()
	{
		// Cleared before the input check, so that a run that stops early cannot hand out the
		// previous result.
		m_output.reset();
		if (!m_input)
		{
			setStatus(IncompatibleInput);
			return;
		}
		Quorvane::AddPositionAsChannelAlgorithm positions(m_input);
		positions.p_positionInfo = p_positionInfo.value() == PixelCoordinate ? Quorvane::AddPositionAsChannelAlgorithm::PixelCoordinate
		                                                                     : Quorvane::AddPositionAsChannelAlgorithm::DistanceToCenter;
		positions.p_positionScale = p_positionScale.value();
		positions.compute();
		m_output = positions.takeOutput().extractFirstImage();
		// A merge that made nothing is no success, whatever its status says.
		setStatus(m_output ? Success : (positions.status() == Success ? Error : positions.status()));
	}

	OwningDataList AddPositionAsChannelAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
} // namespace Quorvane::ML
