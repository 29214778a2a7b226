// The reference's groups in the order of the page; each group's texts are in ml/registration/reference/.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Each function is defined in a source under reference/ and declared only here, which leaves
	// reference() as the header's single entry point. A new group needs its declaration and its
	// place in the list below.
	ReferenceGroup algorithmTexts();
	ReferenceGroup operationTexts();
	ReferenceGroup channelOperationTexts();
	ReferenceGroup fieldOperationTexts();
	ReferenceGroup geometryOperationTexts();
	ReferenceGroup intensityOperationTexts();
	ReferenceGroup keypointOperationTexts();
	ReferenceGroup labelOperationTexts();
	ReferenceGroup paddingOperationTexts();
	ReferenceGroup patchOperationTexts();
	ReferenceGroup randomOperationTexts();
	ReferenceGroup samplerTexts();
	ReferenceGroup readerTexts();
	ReferenceGroup loaderTexts();
	ReferenceGroup predicateTexts();
	ReferenceGroup metricTexts();
	ReferenceGroup componentTexts();
	ReferenceGroup displayHandlerTexts();
	ReferenceGroup commandTexts();

	const std::vector<ReferenceGroup>& reference()
	{
		// Built on the first call and kept for the life of the program, so the returned reference
		// stays valid. The order of the calls is the order of the page: the operation families
		// follow operationTexts, and moving a call moves its group.
		static const std::vector<ReferenceGroup> groups = {
		    algorithmTexts(),         operationTexts(),         channelOperationTexts(), fieldOperationTexts(),
		    geometryOperationTexts(), intensityOperationTexts(), keypointOperationTexts(), labelOperationTexts(),
		    paddingOperationTexts(),  patchOperationTexts(),    randomOperationTexts(),  samplerTexts(),
		    readerTexts(),            loaderTexts(),            predicateTexts(),        metricTexts(),
		    componentTexts(),         displayHandlerTexts(),    commandTexts(),
		};
		return groups;
	}
} // namespace Quorvane::ML::Registration
